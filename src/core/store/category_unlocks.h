#pragma once

// Which locked and hidden categories are open right now. A category opens when
// its operation password is given and closes again a fixed time after that
// moment (not after its last use), by hand, or when the program ends; nothing
// of it is stored.

#include "core/shell/config.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

namespace linkory {

class Database;

// What of a category may be shown right now: the one rule every view, picker,
// search and export asks.
enum class CategoryAccess {
    everything,
    shown_while_locked, // a locked hidden category: its bookmarks with hidden_flag 1
    nothing,            // a locked category: nothing until its password is given
};
CategoryAccess category_access(int kind, bool unlocked);

// The same rule for one bookmark.
inline bool may_show_bookmark(int kind, bool shown_while_locked, bool category_open)
{
    const CategoryAccess access = category_access(kind, category_open);
    return access == CategoryAccess::everything || (access == CategoryAccess::shown_while_locked && shown_while_locked);
}

class CategoryUnlocks : public QObject {
    Q_OBJECT
public:
    static constexpr int CHECK_MS = 1000;

    // The check runs every CHECK_MS from construction on.
    explicit CategoryUnlocks(const Database& db, QObject* parent = nullptr);

    bool is_unlocked(qint64 category_id) const;
    CategoryAccess access(qint64 category_id, int kind) const
    {
        return category_access(kind, kind != 0 && is_unlocked(category_id));
    }
    // Opens the category from now on; for one already open this restarts its time.
    void unlock(qint64 category_id);
    // Closes the category at once (by hand).
    void lock(qint64 category_id);

    // Seconds a password lasts: the setting hidden_timeout_sec (at least 5).
    int timeout_secs() const;
    // Closes every category whose time has run out and emits `expired` when there
    // were any; the timer calls it, tests call it directly.
    void check();

    // Test support: the clock (seconds) and the timer of the check.
    void set_clock(std::function<qint64()> now_seconds) { m_now = std::move(now_seconds); }
    QTimer* timer() { return &m_timer; }

Q_SIGNALS:
    // The categories whose time ran out in one check, in the order they were opened.
    void expired(const QList<qint64>& category_ids);

private:
    const Database& m_db;
    // Open categories and when their password was given, in the order given.
    QList<std::pair<qint64, qint64>> m_unlocked;
    std::function<qint64()> m_now;
    QTimer m_timer;
};

} // namespace linkory
