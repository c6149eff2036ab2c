// A bookmark file the user picked, read as HTML.
#include "core/imports/bookmark_files.h"
#include "core/shell/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        (void)linkory::_read_html(bytes);
    } catch (const linkory::ReadError&) {
    }
    return 0;
}
