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
