#pragma once

// The synchronisation's place in the running program: the tray's "立即同步", the
// last sync and error in the tooltip, the question before another computer's many
// deletions are applied, and the panels reloaded after a merge. Nothing of that
// happens under an open dialog or menu: it waits until the dialog has closed.

#include <QObject>
#include <QString>
#include <QTimer>

class QSystemTrayIcon;

namespace linkory {

class Database;
class EdgeWindow;
class WebDavSyncScheduler;
struct WebDavSyncOutcome;

class SyncTray : public QObject {
    Q_OBJECT
public:
    // `tray` may be null (no system tray): the tooltip is then only kept.
    SyncTray(WebDavSyncScheduler& scheduler, Database& db, EdgeWindow& window, QSystemTrayIcon* tray,
             QObject* parent = nullptr);

    // The tray's "立即同步": a run whose result is shown when it ends.
    void sync_now();
    const QString& tooltip() const { return m_tooltip; }
    // A reload put off until the open dialog closes.
    bool reload_waiting() const { return m_reload_pending && m_wait.isActive(); }
    // Test support: how often an open dialog is looked at again.
    void set_wait_ms(int ms) { m_wait.setInterval(ms); }

Q_SIGNALS:
    // The panels were reloaded after a merge (tests wait for it).
    void reloaded();

private:
    void update_tooltip();
    void on_finished(const WebDavSyncOutcome& outcome);
    void when_free();
    void ask_about_deletions();

    WebDavSyncScheduler& m_scheduler;
    Database& m_db;
    EdgeWindow& m_window;
    QSystemTrayIcon* m_tray;
    QString m_tooltip;
    QTimer m_wait;
    bool m_reload_pending = false;
    int m_ask_pending = 0;
    bool m_show_result = false; // the user asked for this run
    bool m_failing = false;     // the last automatic run failed (shown once per streak)
};

} // namespace linkory
