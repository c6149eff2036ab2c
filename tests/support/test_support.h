#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>

// Compares two JSON values and prints both when they differ.
#define QCOMPARE_JSON(actual, expected)                                                                          \
    QVERIFY2((actual) == (expected), qPrintable(QString::fromStdString((actual).dump() + "\n  vs " + (expected).dump())))

namespace linkory {
class Database;
}

namespace linkory::test {

// A fresh database in its own temporary directory.
struct TempDatabase {
    TempDatabase();
    // A store whose wall clock is this far from the real one (see Database).
    explicit TempDatabase(qint64 clock_shift_us);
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

// Runs `work` in a forked child whose address space may grow by `memory_bytes`;
// true when it returned true (false when it failed, threw or ran out of memory).
// Also bounded in time: `seconds` of CPU time.
bool run_in_limited_child(std::size_t memory_bytes, int seconds, const std::function<bool()>& work);
// Runs `work` on a thread with a stack of `stack_bytes` (a deep recursion crashes the test).
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

// Short spellings for literal texts in test tables.
inline QString s(const char* utf8) { return QString::fromUtf8(utf8); }
inline QStringList strings(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

} // namespace linkory::test
