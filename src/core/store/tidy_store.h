#pragma once

// The store's side of tidying: every bookmark the user may see streamed to a
// visitor (on the store's own connection, or on a read-only one of a pool
// thread), and the merge of bookmarks that are the same page in one transaction.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace linkory {

class Database;

// One bookmark as the tidying tools show and judge it.
struct TidyBookmark {
    qint64 id = 0;
    qint64 category_id = 0;
    QString category;
    QString title;
    QString url;
    QString added;       // created_at
    QString last_opened; // empty: never opened
    int slot = -1;       // its favourite slot; -1: none
    // Where the panels list it: its category's place among the categories, then its own.
    // Two that share a place go by their synchronised ids, as in the panels
    // (here the id's first 16 hex digits as a number, which order as its text).
    int category_rank = 0;
    qint64 sort = 0;
    quint64 uid = 0;

    bool listed_before(const TidyBookmark& other) const
    {
        if (category_rank != other.category_rank)
            return category_rank < other.category_rank;
        if (sort != other.sort)
            return sort < other.sort;
        return uid != other.uid ? uid < other.uid : id < other.id;
    }
};

// What the user may see right now of every locked or hidden category, taken on
// the GUI thread (where the unlocks live) for a read elsewhere: `is_open` says
// whether a protected category's password was given.
struct TidyAccess {
    QHash<qint64, int> kinds;    // every category's kind
    QSet<qint64> open;           // the protected ones open now
    bool may_show(qint64 category_id, int hidden_flag) const;
};
TidyAccess tidy_access(const Database& db, const std::function<bool(qint64)>& is_open);

// Calls `visit` for every bookmark `access` lets the user see, reading the
// store's file on a read-only connection of its own (so it may run on a pool
// thread beside the store's); `total`, when given, first learns how many
// bookmarks there are. Stops early (and returns false) when `visit` returns
// false. Throws DbError when the file cannot be read.
bool visit_tidy_bookmarks(const QString& db_path, const TidyAccess& access,
                          const std::function<bool(const TidyBookmark&)>& visit,
                          const std::function<void(int)>& total = {});

// One group of the same page as the user decided: the bookmarks to keep and the
// bookmarks to delete. The first kept one takes the deleted ones' oldest date
// added, latest opening and a favourite slot when it has none.
struct MergeChoice {
    QList<qint64> keep;
    QList<qint64> remove;
};
struct MergeResult {
    int groups = 0;  // merged
    int removed = 0; // bookmarks deleted
    int skipped = 0; // groups left alone: gone, locked meanwhile, or nothing kept
};

// Every choice in one transaction (all or nothing); a group any of whose
// bookmarks `access` no longer lets the user see, or whose kept bookmarks are
// all gone, is left as it is.
MergeResult merge_bookmarks(Database& db, const QList<MergeChoice>& choices, const TidyAccess& access);

} // namespace linkory
