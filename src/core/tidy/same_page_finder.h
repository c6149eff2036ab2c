#pragma once

// Groups of bookmarks that are the same page, found over a stream of the store.

#include "core/store/tidy_store.h"

#include <QList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace linkory {

struct SamePageGroup {
    enum class Kind { same, similar };
    Kind kind = Kind::same;
    QList<TidyBookmark> bookmarks; // the oldest first (date added, then id)
    // The one the panels list first (a group is never empty).
    const TidyBookmark& first_listed() const;
};

// Collects bookmarks one by one and hands back the groups: every "same" key
// shared by two or more, then every "similar" key that joins two or more
// different "same" keys (with all of their bookmarks).
class SamePageFinder {
public:
    // Room for this many bookmarks, when known.
    void reserve(int count);
    void add(const TidyBookmark& bookmark);
    QList<SamePageGroup> groups() const;

private:
    // Classes as chains through flat arrays (no list per class): a "same" class
    // chains its bookmarks, a "similar" class its "same" classes.
    struct Chain {
        int first = -1;
        int last = -1;
        int count = 0;
    };
    struct Same {
        Chain rows;
        QByteArray key;
    };
    static void link(Chain& chain, std::vector<int>& next, int item);
    QList<int> bookmarks_of(int same_class) const;

    QList<TidyBookmark> m_rows;
    std::vector<int> m_next_row;        // per bookmark: the next of its "same" class
    std::vector<Same> m_same;           // per "same" class: its bookmarks and key
    std::vector<int> m_next_same;       // per "same" class: the next of its "similar" class
    std::vector<Chain> m_similar;       // per "similar" class: its "same" classes
    // Only the similar keys are hashed: the few "same" classes of one are compared.
    QHash<QByteArray, int> m_similar_index;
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

// Reads the bookmarks `access` lets the user see from the store's file (on a
// read-only connection of its own, so a pool thread may run it) and groups them;
// none when cancelled. Throws DbError when the file cannot be read.
std::optional<QList<SamePageGroup>> find_same_pages(const QString& db_path, const TidyAccess& access,
                                                    TidyControl* control = nullptr);

} // namespace linkory
