// Text captured from the foreground program's clipboard.
#include "core/hotkey/extract_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString url = linkory::extract_url(text);
    // What it finds is always an http(s) address without blanks.
    if (!url.isEmpty() && (!url.startsWith(QLatin1String("http"), Qt::CaseInsensitive) || url.contains(QLatin1Char(' '))))
        __builtin_trap();
    return 0;
}
