/*
 * Decides when a synchronisation run starts and keeps what came of it. A timer calls poll(), which
 * weighs change marks and elapsed times and calls begin(); sync_now() reaches begin() directly,
 * past the minimum gap, the settle time and an open question about deletions. begin() creates one
 * WebDavSync, whose existence is what running() tests, and its callback leads to done(), which
 * updates the failure count, the back-off and the waiting deletions, stores the status and emits
 * the signals. One outcome steers the next run through these members, which poll() reads.
 */
#include "core/backup/sync_scheduler.h"

#include "core/backup/webdav_backup.h"
#include "core/shell/errors.h"
#include "core/shell/log.h"
#include "core/shell/settings.h"
#include "core/store/sync_store.h"

#include <algorithm>

namespace linkory {

namespace {

// Begins the stored "error" of a merge held back for the user: a pause, not a failure.
QString held_back() { return QStringLiteral("同步暂停：另一台电脑删除了"); }

} // namespace

WebDavSyncScheduler::WebDavSyncScheduler(Database& db, QString snapshots, QObject* parent)
    : QObject(parent), m_db(db), m_snapshots(std::move(snapshots))
{
    // Qt does not support exceptions leaving a slot into the event loop, so a std::exception from
    // poll() ends here as a log line and the timer keeps going.
    connect(&m_poll, &QTimer::timeout, this, [this]() {
        try {
            poll();
        } catch (const std::exception& error) {
            // The next poll asks again; nothing is lost by waiting.
            log::error(QStringLiteral("同步计划出错"), QString::fromUtf8(error.what()));
        }
    });
}

WebDavSyncScheduler::~WebDavSyncScheduler() = default;

void WebDavSyncScheduler::set_timing(const Timing& timing)
{
    m_timing = timing;
    // A running timer keeps its old interval until it is started again. A stopped one is left
    // alone, so setting the times before start() does not begin the polling.
    if (m_poll.isActive())
        m_poll.start(m_timing.poll_ms);
}

void WebDavSyncScheduler::start()
{
    m_started.start();
    m_poll.start(m_timing.poll_ms);
}

bool WebDavSyncScheduler::enabled() const
{
    // Only what is stored is asked here: the secrets are opened when a run begins.
    return settings::get<bool>(m_db, Setting::WebdavSync) &&
           !settings::get<QString>(m_db, Setting::WebdavUrl).trimmed().isEmpty() &&
           !settings::stored(m_db, Setting::WebdavPassphrase).isEmpty();
}

// With the default timing the first failure gives 60 s, the second 120 s, the third 240 s; the
// seventh would give 3840 s and is cut to 3600 s. A Retry-After can only lengthen that: 600 s
// counts after the first failure but not after the seventh.
qint64 WebDavSyncScheduler::backoff_ms(const Timing& timing, int failures, int retry_after_secs)
{
    // Zero failures count like one, and at most 20 doublings keep the shift within 64 bits: 60000
    // << 20 is about 6.3e10.
    const int doublings = std::clamp(failures - 1, 0, 20);
    const qint64 grown = std::min<qint64>(static_cast<qint64>(timing.first_backoff_ms) << doublings, timing.max_backoff_ms);
    if (retry_after_secs <= 0)
        return grown;
    return std::max<qint64>(grown, std::min(retry_after_secs, timing.max_retry_after_secs) * 1000LL);
}

qint64 WebDavSyncScheduler::backoff_left_ms() const
{
    // A success or a held-back merge resets m_failures, which ends the pause even though
    // m_backoff_ms keeps its old value.
    if (m_failures == 0 || !m_failed.isValid())
        return 0;
    return std::max<qint64>(0, m_backoff_ms - m_failed.elapsed());
}

void WebDavSyncScheduler::poll()
{
    // Forgetting the enabled state here makes a later switch-on count as new, so that it gets a
    // run of its own.
    if (!enabled()) {
        m_was_enabled = false;
        return;
    }
    if (!m_was_enabled) {
        // Just started, or just switched on: one run soon.
        m_was_enabled = true;
        m_start_pending = true;
        // start() has normally set this timer already, so when the switch-on comes later than the
        // start delay the run may begin in this same poll.
        if (!m_started.isValid())
            m_started.start();
    }
    if (running())
        return;
    // The mark is computed only after the write count has moved, and only a different mark
    // restarts the quiet time. Changes 3 s apart therefore keep postponing the run until the
    // settle time has passed without another.
    const qint64 writes = store_write_count(m_db);
    if (writes != m_writes) {
        m_writes = writes;
        const QByteArray mark = sync_change_mark(m_db);
        if (mark != m_mark) {
            m_mark = mark;
            m_changed.restart();
        }
    }
    // Deletions waiting for an answer stop automatic runs altogether; sync_now() is the way past
    // them. since() is true for a timer never started, so the first run has no gap to respect.
    if (m_waiting > 0 || backoff_left_ms() > 0 || !since(m_last_run, m_timing.min_gap_ms))
        return;
    const qint64 interval_min = settings::get<qint64>(m_db, Setting::WebdavIntervalMin);
    const qint64 interval_ms = (interval_min > 0 ? interval_min : m_timing.default_interval_min) * 60 * 1000;
    // m_sent is empty until a successful run has delivered a mark; before that, only the start
    // run, a retry or the interval can lead to a run.
    const bool changed = !m_sent.isEmpty() && m_mark != m_sent && since(m_changed, m_timing.settle_ms);
    const bool at_start = m_start_pending && since(m_started, m_timing.start_delay_ms);
    // The back-off was tested above, so a failure count alone means here that the pause is over.
    const bool retry = m_failures > 0;
    const bool interval = m_last_run.isValid() && m_last_run.elapsed() >= interval_ms;
    if (changed || at_start || retry || interval)
        begin(false);
}

void WebDavSyncScheduler::sync_now(bool confirm_deletions)
{
    if (running())
        return;
    // A refusal goes out through finished() only. record_status() is not called, so the stored
    // time and error stay as the last run left them.
    WebDavSyncOutcome refused;
    if (!enabled()) {
        refused.message = QStringLiteral("同步没有打开：请在设置 → 云备份（WebDAV）里填写地址和备份口令，"
                                         "并勾选“在多台电脑之间同步书签”。");
    } else if (m_failures > 0 && m_last_retry_after_secs > 0 && backoff_left_ms() > 0) {
        // The server said how long to wait; asking again sooner only prolongs it.
        refused.message = QStringLiteral("WebDAV 服务器要求稍后再试：%1 秒后会自动同步。")
                              .arg((backoff_left_ms() + 999) / 1000);
    }
    if (!refused.message.isEmpty()) {
        Q_EMIT finished(refused);
        return;
    }
    begin(confirm_deletions);
}

void WebDavSyncScheduler::begin(bool confirm)
{
    // Set before anything can fail, so a run that ends without a single request still counts for
    // the gap and the interval.
    m_start_pending = false;
    m_last_run.start();
    ++m_runs;
    const WebDavSettings settings = read_webdav_settings(m_db);
    QString error = settings.problem;
    std::optional<DavTarget> target = error.isEmpty() ? webdav_target(settings, &error) : std::nullopt;
    if (!target) {
        WebDavSyncOutcome failed;
        failed.message = error.isEmpty() ? QStringLiteral("同步失败：WebDAV 地址无效。") : error;
        // Emitted for a run that never reaches the server too, so listeners see run_started()
        // before finished() here as well.
        Q_EMIT run_started();
        done(failed);
        return;
    }
    target->timeouts = m_timeouts;
    m_sync = std::make_unique<WebDavSync>(m_db, *target, settings.passphrase, m_snapshots);
    Q_EMIT run_started();
    Q_EMIT status_changed();
    // release() makes running() false before done() emits its signals, so a slot connected to
    // finished() may ask for the next run at once.
    m_sync->run([this](const WebDavSyncOutcome& outcome) {
        // The run goes once its last callback has returned.
        m_sync.release()->deleteLater();
        done(outcome);
    },
                confirm);
}

// The members are settled before the signals go out: a slot that asks status_now(), failures() or
// waiting_for_confirmation() sees the state after this run.
void WebDavSyncScheduler::done(const WebDavSyncOutcome& outcome)
{
    record_status(m_db, outcome);
    if (outcome.held_back) {
        m_failures = 0;
        // At least 1, because m_waiting > 0 is what holds poll() back; a reported count of 0 would
        // not pause anything.
        m_waiting = std::max(1, outcome.deletions_waiting);
        log::info(outcome.message);
        Q_EMIT status_changed();
        Q_EMIT finished(outcome);
        Q_EMIT deletions_waiting(m_waiting);
        return;
    }
    m_waiting = 0;
    if (outcome.ok) {
        m_failures = 0;
        m_last_retry_after_secs = -1;
        if (!outcome.local_mark.isEmpty())
            m_sent = outcome.local_mark;
        log::info(QStringLiteral("同步：%1（%2 个请求）").arg(outcome.message).arg(outcome.requests));
    } else {
        ++m_failures;
        // Only these two statuses let the server's wait count, both for the back-off and for the
        // refusal in sync_now().
        const bool limited = outcome.http_status == 429 || outcome.http_status == 503;
        m_last_retry_after_secs = limited ? outcome.retry_after_secs : -1;
        m_backoff_ms = backoff_ms(m_timing, m_failures, m_last_retry_after_secs);
        m_failed.start();
        log::error(QStringLiteral("同步失败（第 %1 次，%2 秒后重试）").arg(m_failures).arg(m_backoff_ms / 1000),
                   outcome.message);
    }
    Q_EMIT status_changed();
    Q_EMIT finished(outcome);
    if (outcome.ok && outcome.changed_here)
        Q_EMIT store_changed();
}

void WebDavSyncScheduler::record_status(Database& db, const WebDavSyncOutcome& outcome)
{
    try {
        if (outcome.ok) {
            settings::set(db, Setting::WebdavSyncLast,
                          QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
            settings::set(db, Setting::WebdavSyncError, QString());
        } else if (outcome.held_back) {
            settings::set(db, Setting::WebdavSyncError,
                          held_back() + QStringLiteral(" %1 个网址，等待确认（托盘菜单“立即同步”）")
                                          .arg(outcome.deletions_waiting));
        } else {
            settings::set(db, Setting::WebdavSyncError, outcome.message);
        }
    } catch (const MessageError& error) {
        log::error(QStringLiteral("同步状态无法记录"), error.message());
    }
}

QString WebDavSyncScheduler::status_text(const Database& db)
{
    const QDateTime last = QDateTime::fromString(settings::get<QString>(db, Setting::WebdavSyncLast), Qt::ISODate);
    QString text = last.isValid()
                       ? QStringLiteral("上次同步：%1").arg(last.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                       : QStringLiteral("还没有同步过");
    const QString error = settings::get<QString>(db, Setting::WebdavSyncError);
    // The prefix written by record_status() is all that tells a pause from an error, so changing
    // held_back() makes an entry stored earlier read as an error.
    if (error.startsWith(held_back()))
        text += QLatin1Char('\n') + error;
    else if (!error.isEmpty())
        text += QStringLiteral("\n上次错误：") + error;
    return text;
}

QString WebDavSyncScheduler::status_now() const
{
    QString text = status_text(m_db);
    if (running()) {
        text += QStringLiteral("\n正在同步…");
    } else if (const qint64 left = backoff_left_ms(); left > 0) {
        // A time of day, not a count-down: the line is right for as long as it is shown.
        const QDateTime at = QDateTime::currentDateTime().addMSecs(left);
        // For a wait of 20 hours or more the time of day alone could be taken for today's. The
        // default limits end at 6 hours, so the dated form appears only with longer times set.
        const QString format = left >= 20 * 3600 * 1000LL ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm");
        text += QStringLiteral("\n下次自动重试：%1").arg(at.toString(format));
    }
    return text;
}

} // namespace linkory
