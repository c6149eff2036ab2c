#pragma once

// The schema's version and its upgrades. A file of an older version is copied
// aside, then brought up to date in one transaction; a file of a newer version
// than this program knows is never written to.

#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <vector>

namespace linkory::schema {

// The version this program writes.
constexpr int CURRENT = 5;

// One step from version `to - 1` to `to`; throws DbError when it cannot be made.
struct Upgrade {
    int to = 0;
    std::function<void(const QSqlDatabase&)> run;
};

// The program's upgrades, oldest first.
const std::vector<Upgrade>& upgrades();

// The version stored in the file (PRAGMA user_version).
int stored_version(const QSqlDatabase& conn);

// Throws DbError with a message for the user when `stored` is newer than `known`.
void refuse_newer(int stored, int known = CURRENT);

// Where the copy of a file of version `from` goes before its upgrade.
QString upgrade_snapshot_path(const QString& db_path, int from);

// A consistent copy of the whole file at `target` (unless one is there already),
// written under a temporary name first; throws DbError when it cannot be made.
void copy_database(const QSqlDatabase& conn, const QString& target);

// Runs the steps after `from` in one transaction; before that, when `snapshot`
// is not empty, writes a consistent copy of the file there (an existing copy is
// kept: it holds the older state). Throws DbError and leaves the file as it was
// when the copy or any step fails.
void run_upgrades(const QSqlDatabase& conn, int from, const std::vector<Upgrade>& steps, const QString& snapshot);

} // namespace linkory::schema
