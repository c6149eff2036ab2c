/*
 * Holds the open categories as pairs of id and opening time, in memory alone, and turns a
 * category's kind plus its open state into what may be shown. unlock() adds a pair or renews its
 * time, lock() drops it, and a timer runs check(), which removes the pairs whose time is up and
 * then reports them in one signal.
 */
#include "core/store/category_unlocks.h"

#include "core/shell/blocking_call.h"
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/shell/settings.h"
#include "core/store/db.h"

#include <QDateTime>

#include <algorithm>

namespace linkory {

CategoryAccess category_access(int kind, bool unlocked)
{
    // Being open is tested first, so it outweighs the kind; a kind that is neither locked nor
    // hidden shows everything either way.
    if (unlocked)
        return CategoryAccess::everything;
    if (kind == KIND_LOCKED)
        return CategoryAccess::nothing;
    if (kind == KIND_HIDDEN)
        return CategoryAccess::shown_while_locked;
    return CategoryAccess::everything;
}

CategoryUnlocks::CategoryUnlocks(const Database& db, QObject* parent)
    : QObject(parent), m_db(db), m_now([] { return QDateTime::currentSecsSinceEpoch(); })
{
    m_timer.setInterval(CHECK_MS);
    // Not inside a cloud call's nested event loop: those told of the expiry reload.
    connect(&m_timer, &QTimer::timeout, this, [this]() {
        blocking_call::run_when_idle(this, "relock", [this]() {
            try {
                check();
            } catch (const std::exception& error) {
                log::error(QStringLiteral("自动锁定检查失败"), QString::fromUtf8(error.what()));
            }
        });
    });
    m_timer.start();
}

bool CategoryUnlocks::is_unlocked(qint64 category_id) const
{
    return std::any_of(m_unlocked.cbegin(), m_unlocked.cend(),
                       [category_id](const auto& entry) { return entry.first == category_id; });
}

void CategoryUnlocks::unlock(qint64 category_id)
{
    // Giving the password again restarts the time and keeps the order of unlocking.
    for (auto& entry : m_unlocked) {
        if (entry.first == category_id) {
            entry.second = m_now();
            return;
        }
    }
    m_unlocked.append({category_id, m_now()});
}

void CategoryUnlocks::lock(qint64 category_id)
{
    m_unlocked.erase(std::remove_if(m_unlocked.begin(), m_unlocked.end(),
                                    [category_id](const auto& entry) { return entry.first == category_id; }),
                     m_unlocked.end());
}

int CategoryUnlocks::timeout_secs() const { return settings::get<int>(m_db, Setting::HiddenTimeoutSec); }

void CategoryUnlocks::check()
{
    if (m_unlocked.isEmpty())
        return;
    // Read afresh at each check, so a changed setting also applies to categories already open.
    const qint64 timeout = timeout_secs();
    const qint64 now = m_now();
    QList<qint64> expired_ids;
    for (qsizetype i = 0; i < m_unlocked.size();) {
        const auto [id, since] = m_unlocked.at(i);
        // With a timeout of 60, a category opened at 100 stays at 159 and closes at 160.
        if (now - since < timeout) {
            ++i;
            continue;
        }
        expired_ids.append(id);
        // The next entry moves into place i, so i must not advance here.
        m_unlocked.removeAt(i);
    }
    // Sent after the loop: a listener already finds these categories closed and may change the
    // list.
    if (!expired_ids.isEmpty())
        Q_EMIT expired(expired_ids);
}

} // namespace linkory
