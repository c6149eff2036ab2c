#include "heap_counter.h"

#include <atomic>
#include <cerrno>
#include <malloc.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void add(void* pointer)
{
    if (!pointer)
        return;
    const std::size_t now = g_current.fetch_add(malloc_usable_size(pointer), std::memory_order_relaxed) +
                            malloc_usable_size(pointer);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void remove(void* pointer)
{
    if (pointer)
        g_current.fetch_sub(malloc_usable_size(pointer), std::memory_order_relaxed);
}

} // namespace

// Every library of the process comes here first (the executable's definitions win).
extern "C" {

void* malloc(std::size_t size)
{
    void* pointer = __libc_malloc(size);
    add(pointer);
    return pointer;
}

void* calloc(std::size_t count, std::size_t size)
{
    void* pointer = __libc_calloc(count, size);
    add(pointer);
    return pointer;
}

void* realloc(void* pointer, std::size_t size)
{
    const std::size_t before = pointer ? malloc_usable_size(pointer) : 0;
    void* moved = __libc_realloc(pointer, size);
    if (moved || size == 0)
        g_current.fetch_sub(before, std::memory_order_relaxed);
    else
        return moved; // failed: the old block stays counted
    add(moved);
    return moved;
}

void free(void* pointer)
{
    remove(pointer);
    __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    void* pointer = __libc_memalign(alignment, size);
    add(pointer);
    return pointer;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* pointer = memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    *out = pointer;
    return 0;
}

} // extern "C"

namespace heap_counter {

std::size_t current() { return g_current.load(); }
std::size_t peak() { return g_peak.load(); }
void reset_peak() { g_peak.store(g_current.load()); }

} // namespace heap_counter
