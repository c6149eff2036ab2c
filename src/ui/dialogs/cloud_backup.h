#pragma once

#include "ui/shell/style.h"

#include <QDialog>
#include <QGroupBox>

class QLabel;
class QLineEdit;
class QPushButton;

namespace linkory {

class Database;

// Changes the cloud account's password and carries its backup over to the new one.
class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    ChangePasswordDialog(const QString& phone, const QString& cloud_base_url, QWidget* parent = nullptr,
                         int timeout_ms = 20000);

    QString new_password() const;

    QLineEdit* old_edit() const { return m_old; }
    QLineEdit* new_edit() const { return m_new; }
    QLineEdit* confirm_edit() const { return m_confirm; }
    QLabel* status_label() const { return m_status; }

private:
    friend class ChangePasswordDialogProbe; // the tests' way to the handlers below
    // "确定修改": the three steps; the dialog closes itself once the server took the new password.
    void _submit();

    void error(const QString& text);
    // Shown and painted before the blocking call that follows.
    void progress(const QString& text, style::Tone tone = style::Tone::Secondary);

    QString m_phone;
    QString m_base_url;
    int m_timeout_ms;
    QLineEdit* m_old;
    QLineEdit* m_new;
    QLineEdit* m_confirm;
    QLabel* m_status;
};

// The settings dialog's group "云端备份（手机号）": one backup of all data in the cloud account.
class CloudGroup : public QGroupBox {
    Q_OBJECT
public:
    CloudGroup(Database& db, const QString& cloud_base_url, QWidget* parent = nullptr);

    QLineEdit* phone_edit() const { return m_phone; }
    QLineEdit* password_edit() const { return m_password; }
    QLineEdit* confirm_edit() const { return m_confirm; }
    QLabel* status_label() const { return m_status; }
    // Test support: how long a cloud call may take.
    void set_timeout_ms(int timeout_ms) { m_timeout_ms = timeout_ms; }

Q_SIGNALS:
    // Data came in from the cloud: the panels must reload.
    void restored();

private:
    friend class CloudGroupProbe; // the tests' way to the handlers below
    void _upload();
    void _download();
    void _change_password();
    void _cloud_tip(const QString& text, bool error);

    // Phone and password when they pass the checks (the phone is then stored); else nothing.
    bool read_inputs(bool check_confirmation, QString* phone, QString* password);

    Database& m_db;
    QString m_base_url;
    int m_timeout_ms;
    QLineEdit* m_phone;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    QLabel* m_status;
};

} // namespace linkory
