#pragma once

// Automatic WebDAV backups: at the stored interval, and only when the data
// changed since the last successful upload. A failure is reported once per
// streak and retried after a pause that grows with each failure.

#include "core/backup/webdav_backup.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace linkory {

class WebDavScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int CHECK_MS = 60 * 1000;

    WebDavScheduler(Database& db, std::function<QDateTime()> now, QObject* parent = nullptr);
    ~WebDavScheduler() override;

    // The one-minute check (tests call it directly).
    void check();
    bool running() const { return m_session != nullptr; }
    int failures() const { return m_failures; }
    const QDateTime& next_retry() const { return m_next_retry; }
    // Timeouts of the requests (tests shorten them).
    void set_timeouts(const DavTimeouts& timeouts) { m_timeouts = timeouts; }

    // The pause before the retry after `failures` failures in a row.
    static qint64 retry_delay_secs(int failures);

Q_SIGNALS:
    void backup_done(const QString& message);
    // The first failure after a success (or since start): shown to the user once.
    void backup_failed(const QString& message);
    // Every run's end, for tests.
    void finished(bool ok);

private:
    QByteArray fingerprint(const QByteArray& text) const;

    Database& m_db;
    std::function<QDateTime()> m_now;
    QTimer m_timer;
    DavTimeouts m_timeouts;
    std::unique_ptr<WebDavSession> m_session;
    QDateTime m_started;
    QDateTime m_last_check; // the last time the interval began
    QDateTime m_next_retry;
    int m_failures = 0;
    QByteArray m_uploaded; // fingerprint of the data last uploaded, with the folder it went to
};

} // namespace linkory
