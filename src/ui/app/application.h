#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSystemTrayIcon;

namespace linkory {

class AddressCapture;
class BrowserDetection;
class Database;
class DialogOpener;
class EdgeWindow;
class SearchEntry;
class SingleInstance;
class SnapshotScheduler;
class SyncScheduler;
class WebDavSyncScheduler;
class WebDavScheduler;

// The running program: owns the store, the window and every long-lived service
// (the dialogs' opener, the timed browser sync, the browser detection, the
// hotkeys, and for a real start the tray, the day's snapshot and the WebDAV
// schedule) and wires them to the window.
class Application : public QObject {
    Q_OBJECT
public:
    // Builds the window and the services it needs; nothing is started that a
    // real start alone wants (see start()). The store, opened before (its
    // failure is told without any window), is kept until the end.
    explicit Application(std::unique_ptr<Database> db, QObject* parent = nullptr);
    // The same over a store the caller keeps (the self-test, the tests).
    explicit Application(Database& db, QObject* parent = nullptr);
    ~Application() override;

    EdgeWindow& window() const { return *m_window; }
    DialogOpener* dialogs() const { return m_dialogs; }
    SyncScheduler* sync_scheduler() const { return m_sync; }
    BrowserDetection* browser_detection() const { return m_detection; }
    SearchEntry* search_entry() const { return m_search_entry; }
    AddressCapture* address_capture() const { return m_capture; }

    // A real start: the cached browsers then a fresh detection, the second
    // start's requests, the tray, the day's snapshot and the WebDAV backups.
    void start(SingleInstance& instance);

    // Takes saved settings into the window and the services.
    void apply_settings();
    // Registers both hotkeys from their settings; the failures' message, or "".
    QString apply_hotkeys();

private:
    void watch_launch_failures();
    void wire_dialogs();
    void wire_hotkeys();
    void schedule_preload();
    void create_tray();
    void start_schedules();
    void start_webdav_sync();
    // The desktop's handler, started for `target`, ended with exit status `status`.
    void on_launch_failed(const QString& target, int status);

    // First, so that it goes last.
    std::unique_ptr<Database> m_owned_db;
    Database& m_db;
    std::unique_ptr<EdgeWindow> m_window;
    DialogOpener* m_dialogs = nullptr;
    SyncScheduler* m_sync = nullptr;
    BrowserDetection* m_detection = nullptr;
    SearchEntry* m_search_entry = nullptr;
    AddressCapture* m_capture = nullptr;
    // A hotkey that failed while the settings dialog was open: told once it is closed.
    QString m_hotkey_failure;
    // Only for a real start.
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<SnapshotScheduler> m_snapshots;
    std::unique_ptr<WebDavScheduler> m_webdav;
    // Synchronisation between computers; its tray part is its child.
    std::unique_ptr<WebDavSyncScheduler> m_webdav_sync;
};

} // namespace linkory
