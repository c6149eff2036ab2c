#pragma once

// When the synchronisation between computers runs: shortly after a local change
// (changes a few seconds apart make one run), at the WebDAV interval, once after
// start and on demand. Runs are never closer than a minute unless asked for, so a
// cloud drive that counts requests sees only a few a minute; a server that is
// busy or limits requests (429/503) is left alone for the time it asks, within
// limits, and every failure in a row doubles the pause. One run at a time; the
// network part never waits on this thread.

#include "core/backup/webdav_sync.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace linkory {

class Database;

class WebDavSyncScheduler : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int poll_ms = 2000;                 // how often the store is asked whether it changed
        int settle_ms = 5000;               // quiet time after a change before it is sent
        int min_gap_ms = 60 * 1000;         // between the starts of two runs not asked for
        int start_delay_ms = 15 * 1000;     // the run after start
        int default_interval_min = 10;      // when no WebDAV interval is set (an idle run is one request)
        int first_backoff_ms = 60 * 1000;   // after the first failure; doubled with each
        int max_backoff_ms = 60 * 60 * 1000;
        int max_retry_after_secs = 6 * 3600; // a server's Retry-After is honoured up to this
    };

    WebDavSyncScheduler(Database& db, QString snapshots, QObject* parent = nullptr);
    ~WebDavSyncScheduler() override;

    // Test support: shorter times, shorter request timeouts.
    void set_timing(const Timing& timing);
    void set_timeouts(const DavTimeouts& timeouts) { m_timeouts = timeouts; }

    // Begins watching; the first run comes start_delay_ms later.
    void start();
    // A run now (the tray's "立即同步"), also when paused for a question; with
    // `confirm_deletions` a merge held back for its many deletions is applied.
    // Refused (with `finished` carrying why) while the server asked to wait.
    void sync_now(bool confirm_deletions = false);

    bool enabled() const;
    bool running() const { return m_sync != nullptr; }
    // Waiting for the user to confirm another computer's deletions.
    bool waiting_for_confirmation() const { return m_waiting > 0; }
    int failures() const { return m_failures; }
    // Milliseconds until automatic runs may start again after failures (0: none).
    qint64 backoff_left_ms() const;
    int runs_started() const { return m_runs; }

    // The pause after `failures` failures in a row, given the server's Retry-After (-1: none).
    static qint64 backoff_ms(const Timing& timing, int failures, int retry_after_secs);

    // "上次同步：…" and the last error (or the deletions waiting), as stored.
    static QString status_text(const Database& db);
    // Stores a run's end for that text (the command line's runs too).
    static void record_status(Database& db, const WebDavSyncOutcome& outcome);
    // The same as the settings and the tray's tooltip show it now: with a run
    // under way, or the time of the next try after failures.
    QString status_now() const;

Q_SIGNALS:
    void run_started();
    void finished(const WebDavSyncOutcome& outcome);
    // A merge changed the store: the panels reload.
    void store_changed();
    // Another computer deleted many bookmarks; nothing merged until the user confirms.
    void deletions_waiting(int count);
    // What status_now() says changed: a run began or ended, with its time, error or back-off.
    void status_changed();

private:
    void poll();
    void begin(bool confirm);
    void done(const WebDavSyncOutcome& outcome);
    bool since(const QElapsedTimer& timer, qint64 ms) const { return !timer.isValid() || timer.elapsed() >= ms; }

    Database& m_db;
    QString m_snapshots;
    Timing m_timing;
    DavTimeouts m_timeouts;
    QTimer m_poll;
    std::unique_ptr<WebDavSync> m_sync;
    bool m_was_enabled = false;
    bool m_start_pending = false;
    QElapsedTimer m_started;     // since start()
    QElapsedTimer m_last_run;    // since the last run began
    QElapsedTimer m_changed;     // since the local change last seen
    QElapsedTimer m_failed;      // since the last failure
    qint64 m_backoff_ms = 0;
    int m_last_retry_after_secs = -1; // of the last failure, when the server was limiting
    int m_failures = 0;
    int m_waiting = 0;           // deletions the user is asked about
    int m_runs = 0;
    qint64 m_writes = -1;        // store_write_count() at the last poll
    QByteArray m_mark;           // the change mark at the last poll
    QByteArray m_sent;           // the change mark of the state last sent
};

} // namespace linkory
