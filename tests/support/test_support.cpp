#include "test_support.h"

#include "core/store/db.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace linkory::test {

TempDatabase::TempDatabase()
{
    db = std::make_unique<Database>(path());
}

TempDatabase::TempDatabase(qint64 clock_shift_us)
{
    db = std::make_unique<Database>(path(), clock_shift_us);
}

TempDatabase::~TempDatabase() = default;

QString TempDatabase::path() const { return QDir(dir.path()).filePath(QStringLiteral("fav.db")); }

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(data);
}

QString fixture(const QString& name) { return QDir(QStringLiteral(LINKORY_TEST_FIXTURES)).filePath(name); }

} // namespace linkory::test

#include <pthread.h>

#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>
#else
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace linkory::test {

#ifdef Q_OS_WIN
// Windows has no fork: the work runs here, and the limit is checked afterwards
// against how far the process's peak commit and CPU time grew.
bool run_in_limited_child(std::size_t memory_bytes, int seconds, const std::function<bool()>& work)
{
    static bool said = false;
    if (!said) {
        qInfo("Windows: memory and CPU limits are measured after the work, not enforced");
        said = true;
    }
    const auto peak_commit = []() -> std::size_t {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakPagefileUsage : 0;
    };
    const auto cpu_seconds = []() -> double {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
            return 0;
        const auto ticks = [](const FILETIME& time) {
            return double((quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
        };
        return ticks(kernel) + ticks(user);
    };
    const std::size_t commit_before = peak_commit();
    const double cpu_before = cpu_seconds();
    bool ok = false;
    try {
        ok = work();
    } catch (...) {
        ok = false;
    }
    const std::size_t commit_after = peak_commit();
    if (commit_after > commit_before && commit_after - commit_before > memory_bytes) {
        qWarning("the work raised the peak commit by %zu bytes (limit %zu)", commit_after - commit_before, memory_bytes);
        return false;
    }
    if (cpu_seconds() - cpu_before > seconds) {
        qWarning("the work took more than %d s of CPU time", seconds);
        return false;
    }
    return ok;
}
#else
bool run_in_limited_child(std::size_t memory_bytes, int seconds, const std::function<bool()>& work)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // On top of what the child already holds: how much of the parent's heap
        // earlier cases left mapped must not decide whether a case passes.
        std::size_t held = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            unsigned long pages = 0;
            if (std::fscanf(statm, "%lu", &pages) == 1)
                held = static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
            std::fclose(statm);
        }
        const rlimit memory{held + memory_bytes, held + memory_bytes};
        const rlimit cpu{rlim_t(seconds), rlim_t(seconds)};
#if !defined(__SANITIZE_ADDRESS__)
        setrlimit(RLIMIT_AS, &memory); // AddressSanitizer reserves terabytes of shadow memory
#else
        (void)memory;
#endif
        setrlimit(RLIMIT_CPU, &cpu);
        bool ok = false;
        try {
            ok = work();
        } catch (...) {
            ok = false;
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    auto* job = new std::function<void()>(work);
    pthread_create(
        &thread, &attributes,
        [](void* arg) -> void* {
            std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(arg));
            (*owned)();
            return nullptr;
        },
        job);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

} // namespace linkory::test
