// A browser's SQLite store (Firefox places.sqlite, 360's database), as the file's
// bytes: read through a private copy that must never stay behind.
#include "core/browsers/browser_stores.h"
#include "core/shell/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QStringList copies()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("linkory_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QStringList before = copies();
    const QString path = dir.filePath(QStringLiteral("places.sqlite"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    for (auto* read : {&linkory::_read_firefox, &linkory::_read_se360}) {
        try {
            (void)read(path);
        } catch (const linkory::ReadError&) {
        }
    }
    if (copies() != before)
        __builtin_trap();
    return 0;
}
