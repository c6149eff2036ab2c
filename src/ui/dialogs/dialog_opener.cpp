/*
 * Opens the application's data and settings dialogs over one window and turns their outcomes into
 * signals. Most run modally from the stack, so their results are known when modal::exec returns;
 * the tidy dialog stays open on its own and reports through a connection instead. The two free
 * functions hold the backup and restore steps, so they can be used without an opener.
 */
#include "ui/dialogs/dialog_opener.h"

#include "core/backup/sync_scheduler.h"
#include "core/browsers/browser_detection.h"
#include "core/store/category_unlocks.h"
#include "ui/dialogs/data_dialogs.h"
#include "ui/dialogs/html_export_dialog.h"
#include "ui/dialogs/import_wizard.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/tidy_dialog.h"
#include "ui/dialogs/webdav_group.h"
#include "ui/shell/modal.h"

#include <QWidget>

namespace linkory {

DialogOpener::DialogOpener(Database& db, const CategoryUnlocks& unlocks, QWidget* window)
    : QObject(window), m_db(db), m_unlocks(unlocks), m_window(window)
{
}

void DialogOpener::set_webdav_sync(WebDavSyncScheduler* scheduler) { m_webdav_sync = scheduler; }

void DialogOpener::settings()
{
    SettingsDialog dialog(m_db, m_window);
    // The pointer is null when no scheduler was set or when it has since been destroyed; the
    // settings then open without live state.
    if (m_webdav_sync)
        dialog.webdav_group()->follow(m_webdav_sync);
    connect(&dialog, &SettingsDialog::settings_saved, this, &DialogOpener::settings_saved);
    connect(&dialog, &SettingsDialog::quit_requested, this, &DialogOpener::quit_requested);
    // Over the settings, which wait in their own loop: it closes with them.
    connect(&dialog, &SettingsDialog::tidy_requested, this, [this, &dialog]() {
        TidyDialog* tidy = open_tidy_dialog(m_db, m_unlocks, &dialog);
        connect(tidy, &TidyDialog::data_changed, this, &DialogOpener::data_changed);
    });
    // Spans the whole modal loop, so code running inside it sees settings_open() as true. It is
    // cleared before settings_closed goes out, so that listeners already see false.
    m_in_settings = true;
    modal::exec(dialog);
    m_in_settings = false;
    Q_EMIT settings_closed();
}

void DialogOpener::tidy()
{
    // The QPointer turns null when the dialog is destroyed, so a later call opens a new one.
    if (m_tidy) {
        m_tidy->raise();
        m_tidy->activateWindow();
        return;
    }
    m_tidy = open_tidy_dialog(m_db, m_unlocks, m_window);
    connect(m_tidy, &TidyDialog::data_changed, this, &DialogOpener::data_changed);
}

void DialogOpener::backup() { open_backup_dialog(m_db, m_window); }

void DialogOpener::restore()
{
    if (open_restore_dialog(m_db, m_window))
        Q_EMIT data_changed();
}

void DialogOpener::html_export()
{
    HtmlExportDialog dialog(
        m_db, [this](qint64 category_id) { return m_unlocks.is_unlocked(category_id); }, m_window);
    modal::exec(dialog);
}

void DialogOpener::import_bookmarks()
{
    ImportWizard wizard(m_db, BrowserDetection::detect_now(), m_window);
    if (modal::exec(wizard) == QDialog::Accepted)
        Q_EMIT data_changed();
}

void open_backup_dialog(Database& db, QWidget* parent)
{
    ExportDialog dialog(db, parent);
    modal::exec(dialog);
}

bool open_restore_dialog(Database& db, QWidget* parent)
{
    ImportDataDialog dialog(db, parent);
    return modal::exec(dialog) == QDialog::Accepted;
}

} // namespace linkory
