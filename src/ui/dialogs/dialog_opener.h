#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace linkory {

class CategoryUnlocks;
class Database;
class TidyDialog;
class WebDavSyncScheduler;

// Where the dialogs of the data and the settings are opened: the tray, the
// panels' buttons and the settings' own buttons all come here, so that each
// dialog is opened one way and what its acceptance means is said once.
class DialogOpener : public QObject {
    Q_OBJECT
public:
    // The dialogs open over `window`, which owns the opener.
    DialogOpener(Database& db, const CategoryUnlocks& unlocks, QWidget* window);

    void settings();
    // The synchronisation whose state the settings show live (none before the real start).
    void set_webdav_sync(WebDavSyncScheduler* scheduler);
    void backup();
    void restore();
    void html_export();
    // The import wizard, with the browsers detected afresh.
    void import_bookmarks();
    // "整理书签…", without waiting for it; one at a time (a second call raises it).
    void tidy();
    bool settings_open() const { return m_in_settings; }

Q_SIGNALS:
    // A restore or an import brought data in.
    void data_changed();
    // The settings dialog stored settings (or data): the windows take them in.
    void settings_saved();
    void settings_closed();
    void quit_requested();

private:
    Database& m_db;
    const CategoryUnlocks& m_unlocks;
    QWidget* m_window;
    bool m_in_settings = false;
    QPointer<TidyDialog> m_tidy;
    QPointer<WebDavSyncScheduler> m_webdav_sync;
};

// The backup and restore dialogs over any parent; the settings' buttons open them too.
void open_backup_dialog(Database& db, QWidget* parent);
// True when data were restored.
bool open_restore_dialog(Database& db, QWidget* parent);

} // namespace linkory
