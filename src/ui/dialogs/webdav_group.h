#pragma once

#include "core/backup/webdav_client.h"
#include "ui/shell/style.h"

#include <QGroupBox>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace linkory {

class Database;
class WebDavSession;
class WebDavSyncScheduler;

// The settings dialog's group "云备份（WebDAV）": the folder, the account, the
// pass phrase of the backups, the schedule, and buttons that act at once with
// what the fields hold (saved or not).
class WebDavGroup : public QGroupBox {
    Q_OBJECT
public:
    WebDavGroup(Database& db, QWidget* parent = nullptr);
    ~WebDavGroup() override;

    // The values as they will be stored: secrets already sealed.
    struct Stored {
        QString url;
        QString user;
        QString password; // sealed
        QString passphrase; // sealed
        QString interval;
        int keep = 0;
        bool sync = false; // with the other computers (a setting of this computer)
        bool passphrase_changed = false;
    };
    void load();
    // The status line follows the running synchronisation while the group is shown:
    // a run beginning and ending, an error, a back-off, deletions held back.
    void follow(WebDavSyncScheduler* scheduler);
    // Checks the fields (a warning box on a refused one, the plain-http question)
    // and seals the secrets; nothing when the save must not go on.
    std::optional<Stored> prepare_save();
    static void store(Database& db, const Stored& values);

    bool busy() const { return m_session != nullptr; }
    // Test support: timeouts of the requests started from here.
    void set_timeouts(const DavTimeouts& timeouts) { m_timeouts = timeouts; }

    QLineEdit* url_edit() const { return m_url; }
    QLineEdit* user_edit() const { return m_user; }
    QLineEdit* password_edit() const { return m_password; }
    QLineEdit* passphrase_edit() const { return m_passphrase; }
    QLineEdit* interval_edit() const { return m_interval; }
    QSpinBox* keep_box() const { return m_keep; }
    QCheckBox* sync_box() const { return m_sync; }
    // The last synchronisation and its last error.
    QLabel* sync_status_label() const { return m_sync_status; }
    QLabel* status_label() const { return m_status; }
    QPushButton* cancel_button() const { return m_cancel_button; }

Q_SIGNALS:
    // Data came in from the server: the panels must reload.
    void restored();
    // An operation started from here ended (tests wait for it).
    void idle();

private:
    friend class WebDavGroupProbe; // the tests' way to the handlers below
    void _test();
    void _backup_now();
    void _restore();
    void _cancel();

    // Asks whether to trust a certificate the system does not; pins it on yes.
    bool ask_to_trust(const DavCertificate& certificate);
    // The folder from the field, after the plain-http question where one is due.
    std::optional<DavTarget> target_from_fields();
    void set_status(const QString& text, style::Tone tone);
    void show_sync_status();
    void set_busy(std::unique_ptr<WebDavSession> session);
    void end_busy();

    Database& m_db;
    QLineEdit* m_url;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_passphrase;
    QLineEdit* m_interval;
    QSpinBox* m_keep;
    QCheckBox* m_sync;
    QLabel* m_sync_status;
    QLabel* m_status;
    QList<QPushButton*> m_actions;
    QPushButton* m_cancel_button;
    std::unique_ptr<WebDavSession> m_session;
    QUrl m_consented; // the plain http address the user accepted in this dialog
    DavTimeouts m_timeouts;
    QPointer<WebDavSyncScheduler> m_scheduler;
};

} // namespace linkory
