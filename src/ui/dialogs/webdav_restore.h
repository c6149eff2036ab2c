#pragma once

#include "core/backup/webdav_backup.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace linkory {

// Lists the program's backups in a WebDAV folder and restores the chosen one,
// merging it into the data or replacing them.
class WebDavRestoreDialog : public QDialog {
    Q_OBJECT
public:
    WebDavRestoreDialog(Database& db, DavTarget target, const QString& passphrase, QWidget* parent = nullptr);
    ~WebDavRestoreDialog() override;

    bool busy() const { return m_busy; }

    QTreeWidget* list() const { return m_list; }
    QLineEdit* pass_edit() const { return m_pass; }
    QCheckBox* clear_box() const { return m_clear; }
    QPushButton* restore_button() const { return m_restore; }
    QLabel* status_label() const { return m_status; }

Q_SIGNALS:
    void idle();

private:
    friend class WebDavRestoreDialogProbe; // the tests' way to the handlers below
    // Reads the list again (the dialog does so when it opens).
    void _refresh();
    // "开始恢复": downloads, decrypts and restores the selected backup.
    void _restore();
    // "取消": ends the transfer under way, or closes the dialog.
    void _cancel();

    void set_status(const QString& text, bool error = false);
    void finish_restore(const DecryptedBackup& decrypted, bool clear);
    void end_busy();

    Database& m_db;
    WebDavSession m_session;
    QList<WebDavBackupEntry> m_backups;
    bool m_busy = false;
    QTreeWidget* m_list;
    QLineEdit* m_pass;
    QCheckBox* m_clear;
    QLabel* m_status;
    QPushButton* m_cancel;
    QPushButton* m_restore;
};

} // namespace linkory
