#pragma once

// Groups of bookmarks that are the same page, found over a stream of the store.

#include "core/store/tidy_store.h"

#include <QList>

#include <atomic>
#include <functional>
#include <optional>

namespace linkory {

struct SamePageGroup {
    enum class Kind { same, similar };
    Kind kind = Kind::same;
    QList<TidyBookmark> bookmarks; // the oldest first (date added, then id)
};

// Collects bookmarks one by one and hands back the groups: every "same" key
// shared by two or more, then every "similar" key that joins two or more
// different "same" keys (with all of their bookmarks).
class SamePageFinder {
public:
    void add(const TidyBookmark& bookmark);
    QList<SamePageGroup> groups() const;

private:
    struct Same {
        QList<int> members; // indexes into m_rows
        int similar = -1;
    };
    QList<TidyBookmark> m_rows;
    QList<Same> m_same;
    QList<QList<int>> m_similar; // same-key classes per similar key
    QHash<QString, int> m_same_index;
    QHash<QString, int> m_similar_index;
};

// How a search off the GUI thread is followed and stopped: the search reads
// `cancel` often and stops soon after it is set; `done` and `total` count the
// bookmarks read; `progress`, when set, is called on the search's thread after
// every step of bookmarks (tests pause or cancel it there).
struct TidyControl {
    std::atomic<bool> cancel{false};
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::function<void(int done, int total)> progress;
    static constexpr int STEP = 1000;
};

// Reads the bookmarks `access` lets the user see through `conn` and groups them;
// none when cancelled. Throws DbError when the store cannot be read.
std::optional<QList<SamePageGroup>> find_same_pages(const QSqlDatabase& conn, const TidyAccess& access,
                                                    TidyControl* control = nullptr);

// The same on a read-only connection of its own, for a pool thread.
std::optional<QList<SamePageGroup>> find_same_pages_in(const QString& db_path, const TidyAccess& access,
                                                       TidyControl* control);

} // namespace linkory
