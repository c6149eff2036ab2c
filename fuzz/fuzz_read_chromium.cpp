// A Chromium "Bookmarks" file, as bytes.
#include "core/browsers/browser_stores.h"
#include "core/shell/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        for (const linkory::BookmarkItem& item : linkory::_read_chromium_json_bytes(bytes)) {
            if (item.url.isEmpty())
                __builtin_trap(); // the address rule lets no empty address through
        }
    } catch (const linkory::ReadError&) {
    }
    return 0;
}
