/*
 * Makes automatic backups from a timer, uploading the exported data when they or their destination
 * differ from the last successful upload. A tick leads to check(), which returns early while a
 * session is running, when backups are not set up, or when none is due. After a failure,
 * m_failures and m_next_retry take the place of the normal interval until an attempt succeeds. The
 * hash of the last upload is kept in m_uploaded and in the settings, so a restart does not repeat
 * it.
 */
#include "core/backup/webdav_scheduler.h"

#include "core/backup/backup_string.h"
#include "core/backup/crypto.h"
#include "core/shell/blocking_call.h"
#include "core/shell/errors.h"
#include "core/shell/log.h"
#include "core/shell/settings.h"

#include <algorithm>

namespace linkory {

// The last check is set to the time of creation, so the first interval counts from there.
WebDavScheduler::WebDavScheduler(Database& db, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), m_db(db), m_now(std::move(now)), m_started(m_now()), m_last_check(m_started)
{
    m_timer.setInterval(CHECK_MS);
    connect(&m_timer, &QTimer::timeout, this, [this]() { blocking_call::run_when_idle(this, "webdav", [this]() { check(); }); });
    m_timer.start();
}

WebDavScheduler::~WebDavScheduler() = default;

qint64 WebDavScheduler::retry_delay_secs(int failures)
{
    // 5, 10, 20 … minutes, at most six hours.
    const int doublings = std::clamp(failures - 1, 0, 10);
    // The shift applies to the 300 seconds: failure 7 gives 320 minutes, and failure 8 would give
    // 640 and is held at 360. The clamp above keeps the shift small however long failures go on.
    return std::min<qint64>(5LL * 60 << doublings, 6LL * 3600);
}

QByteArray WebDavScheduler::fingerprint(const QByteArray& text) const
{
    // The export time changes with every export; the data are what counts.
    const QByteArray key = QByteArrayLiteral("\"exported_at\":\"");
    const qsizetype start = text.indexOf(key);
    const qsizetype end = start < 0 ? -1 : text.indexOf('"', start + key.size());
    if (end < 0)
        return crypto::sha256(text);
    // Joins what precedes the key and what follows from the value's closing quote, so two exports
    // that differ just in that time hash alike.
    return crypto::sha256(QByteArray::fromRawData(text.constData(), start) +
                          QByteArray::fromRawData(text.constData() + end, text.size() - end));
}

void WebDavScheduler::check()
{
    if (m_session)
        return;
    const QDateTime now = m_now();
    const WebDavSettings settings = read_webdav_settings(m_db);
    // Resetting the time here means that switching backups on later waits a full interval first.
    if (settings.interval_min <= 0 || settings.url.isEmpty() || settings.passphrase.isEmpty()) {
        m_failures = 0;
        m_last_check = now;
        return;
    }
    if (m_failures > 0 ? now < m_next_retry : m_last_check.secsTo(now) < settings.interval_min * 60)
        return;
    m_last_check = now;

    QString error;
    std::optional<DavTarget> target = webdav_target(settings, &error);
    QByteArray text;
    if (target) {
        try {
            text = m_db.export_text();
        } catch (const MessageError& failure) {
            error = QStringLiteral("生成备份失败：%1").arg(failure.message());
            target.reset();
        }
    }
    const auto failed = [this, now](const QString& message, int retry_after_secs = -1) {
        // `now` is when the check began. On the third failure the own delay is 1200 seconds; a
        // server asking for 3600 gets 3600, capped at a day, and -1 changes nothing.
        ++m_failures;
        // A server that limits requests and says for how long is left alone that long at least.
        m_next_retry = now.addSecs(std::max<qint64>(retry_delay_secs(m_failures), std::min(retry_after_secs, 24 * 3600)));
        log::error(QStringLiteral("WebDAV 自动备份失败（第 %1 次，%2 后重试）：%3")
                       .arg(m_failures)
                       .arg(m_next_retry.toLocalTime().toString(QStringLiteral("HH:mm")))
                       .arg(message));
        // Signalled once per run of failures, whereas finished(false) follows each one.
        if (m_failures == 1)
            Q_EMIT backup_failed(message);
        Q_EMIT finished(false);
    };
    if (!target) {
        failed(error);
        return;
    }
    // Folder and user are part of the hash, so a new destination gets a backup even if the data
    // are unchanged.
    const QByteArray print =
        crypto::sha256(fingerprint(text) + target->folder.toEncoded() + '\n' + target->user.toUtf8()).toHex();
    if (m_uploaded.isNull())
        m_uploaded = settings::get<QString>(m_db, Setting::WebdavLastUpload).toLatin1();
    if (print == m_uploaded) {
        m_failures = 0;
        return;
    }
    target->timeouts = m_timeouts;
    m_session = std::make_unique<WebDavSession>(*target);
    upload_text(std::move(text), settings, *m_session, [this, print, failed](const WebDavOutcome& outcome) {
        // The session goes once its last callback has returned.
        QObject* finished_session = m_session.release();
        finished_session->deleteLater();
        if (!outcome.ok) {
            failed(outcome.message, outcome.retry_after_secs);
            return;
        }
        m_failures = 0;
        // Set before the setting is written, so a failed write does not cause another upload while
        // the program runs.
        m_uploaded = print;
        try {
            settings::set(m_db, Setting::WebdavLastUpload, QString::fromLatin1(print));
        } catch (const MessageError& failure) {
            // Only costs one more upload after the next start.
            log::error(QStringLiteral("WebDAV 自动备份记录失败"), failure.message());
        }
        log::info(QStringLiteral("WebDAV 自动备份：%1").arg(outcome.message));
        Q_EMIT backup_done(outcome.message);
        Q_EMIT finished(true);
    });
}

} // namespace linkory
