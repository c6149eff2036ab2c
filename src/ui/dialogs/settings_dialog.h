#pragma once

#include "ui/dialogs/setting_fields.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QKeySequenceEdit;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace linkory {

class CloudGroup;
class WebDavGroup;
class Database;

// The one place where the stored settings are edited; its action buttons act at once.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(Database& db, QWidget* parent = nullptr, const QString& cloud_base_url = {});

    QComboBox* columns_box() const { return m_columns; }
    QDoubleSpinBox* nav_len_box() const { return m_nav_len; }
    QDoubleSpinBox* nav_width_box() const { return m_nav_width; }
    QLineEdit* nav_url_edit() const { return m_nav_url; }
    QCheckBox* maximized_box() const { return m_maximized; }
    QCheckBox* preload_box() const { return m_preload; }
    QLineEdit* relock_edit() const { return m_relock; }
    QKeySequenceEdit* hotkey_edit() const { return m_hotkey; }
    QKeySequenceEdit* search_hotkey_edit() const { return m_search_hotkey; }
    QCheckBox* sync_box() const { return m_sync; }
    QComboBox* sync_browser_box() const { return m_sync_browser; }
    QComboBox* sync_category_box() const { return m_sync_category; }
    QSpinBox* sync_interval_box() const { return m_sync_interval; }
    CloudGroup* cloud_group() const { return m_cloud; }
    QCheckBox* autostart_box() const { return m_autostart; }
    WebDavGroup* webdav_group() const { return m_webdav; }
    QLineEdit* webdav_url_edit() const;
    QLineEdit* webdav_user_edit() const;
    QLineEdit* webdav_password_edit() const;
    QLineEdit* webdav_interval_edit() const;

Q_SIGNALS:
    void settings_saved();
    void quit_requested();
    // "整理书签…" was pressed.
    void tidy_requested();

private:
    friend class SettingsDialogProbe; // the tests' way to the handlers below
    void _load();
    // "保存": false when a value was refused (nothing is stored then).
    bool _save();
    void _dedupe();
    void _quit();
    void _backup();
    void _restore();
    void _tidy() { Q_EMIT tidy_requested(); }

    QWidget* build_display();
    QWidget* build_hotkey();
    QWidget* build_sync();
    QWidget* build_startup();
    QWidget* build_backup();

    Database& m_db;
    SettingFields m_fields;
    QComboBox* m_columns = nullptr;
    QDoubleSpinBox* m_nav_len = nullptr;
    QDoubleSpinBox* m_nav_width = nullptr;
    QLineEdit* m_nav_url = nullptr;
    QCheckBox* m_maximized = nullptr;
    QCheckBox* m_preload = nullptr;
    QLineEdit* m_relock = nullptr;
    QKeySequenceEdit* m_hotkey = nullptr;
    QKeySequenceEdit* m_search_hotkey = nullptr;
    QCheckBox* m_sync = nullptr;
    QComboBox* m_sync_browser = nullptr;
    QComboBox* m_sync_category = nullptr;
    QSpinBox* m_sync_interval = nullptr;
    CloudGroup* m_cloud = nullptr;
    QCheckBox* m_autostart = nullptr;
    WebDavGroup* m_webdav = nullptr;
};

} // namespace linkory
