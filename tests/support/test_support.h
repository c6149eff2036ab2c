#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace linkory {
class Database;
}

namespace linkory::test {

// A fresh database in its own temporary directory.
struct TempDatabase {
    TempDatabase();
    ~TempDatabase();
    QTemporaryDir dir;
    std::unique_ptr<Database> db;
    QString path() const;
    Database& operator*() { return *db; }
    Database* operator->() { return db.get(); }
};

QByteArray read_file(const QString& path);
void write_file(const QString& path, const QByteArray& data);
QString fixture(const QString& name);

} // namespace linkory::test
