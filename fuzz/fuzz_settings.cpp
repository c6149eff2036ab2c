// Setting values as the settings table may hold them (edited by hand, restored,
// or written by another version).
#include "core/shell/config.h"

#include <QVariant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)linkory::setting_number(text, 0);
    const qsizetype half = text.size() / 2;
    const QString url = linkory::nav_home_url(text.left(half), text.mid(half));
    if (url.isEmpty())
        __builtin_trap();
    (void)linkory::kind_name(static_cast<int>(linkory::setting_number(text, 0).value_or(0)));
    return 0;
}
