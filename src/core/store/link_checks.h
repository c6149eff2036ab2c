#pragma once

// What the dead-link check last found for each bookmark. The table is this
// computer's own: it is neither synchronised nor part of a backup, and a
// bookmark's row goes with the bookmark (and with a change of its address).

#include "core/store/category_unlocks.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace linkory {

class Database;

// Stored as its number: the order is fixed.
enum class LinkResult {
    ok = 0,         // 正常
    redirected = 1, // 已跳转: a permanent redirect, the address can be updated
    suspect = 2,    // 疑似失效: gone once
    dead = 3,       // 已失效: gone again at least a day after it was first seen gone
    unknown = 4,    // 无法判断: firewalls, rate limits, server and TLS errors, time-outs
};

struct LinkCheckRecord {
    qint64 bookmark_id = 0;
    LinkResult result = LinkResult::unknown;
    int status = 0;                      // the last HTTP status, 0 when none came
    QString final_url;                   // where the redirects ended (empty: none)
    qint64 checked_at = 0;               // milliseconds since the epoch (UTC)
    std::optional<qint64> failed_since;  // when it was first seen gone, while it stays so
};

// One bookmark the check may look at, with its category.
struct LinkTarget {
    qint64 bookmark_id = 0;
    QString title;
    QString url;
    qint64 category_id = 0;
    QString category;
};

// Every stored result by bookmark.
QHash<qint64, LinkCheckRecord> load_link_checks(const Database& db);
// Writes the results in one transaction (a bookmark deleted meanwhile is skipped).
void save_link_checks(Database& db, const QList<LinkCheckRecord>& records);

// The bookmarks the access rule lets be shown right now, in the order of the
// categories and their bookmarks; only the category `category_id` when given.
QList<LinkTarget> link_targets(const Database& db, const std::function<CategoryAccess(qint64, int)>& access,
                               std::optional<qint64> category_id = std::nullopt);

// Deletes the bookmarks in one transaction; before that, when more than
// `snapshot_above` go and `snapshot` is not empty, a consistent copy of the file
// is written there (a failed copy throws DbError and deletes nothing).
void delete_bookmarks(Database& db, const QList<qint64>& ids, const QString& snapshot, int snapshot_above = 20);
// Moves the bookmarks into the category in one transaction.
void move_bookmarks(Database& db, const QList<qint64>& ids, qint64 category_id);
// Gives each bookmark the final address of its redirects, in one transaction;
// the title stays. That address was seen answering, so its result becomes 正常
// with the record's status and time.
void update_addresses(Database& db, const QList<LinkCheckRecord>& redirected);

} // namespace linkory
