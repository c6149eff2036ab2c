#include "ui/dialogs/category_list.h"
#include "ui/dialogs/settings_dialog.h"

#include "core/browsers/browsers.h"
#include "core/shell/config.h"
#include "core/shell/log.h"
#include "core/shell/settings.h"
#include "core/store/db.h"
#include "platform/platform.h"
#include "ui/dialogs/cloud_backup.h"
#include "ui/dialogs/dialog_opener.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/setting_fields.h"
#include "ui/dialogs/webdav_group.h"
#include "ui/hotkey/hotkey_edit.h"
#include "ui/shell/arrow_combo_box.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace linkory {

namespace {

bool all_digits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QLabel* hint(const QString& text, QWidget* parent, bool wrap = true)
{
    QLabel* label = muted_label(text, parent);
    label->setWordWrap(wrap);
    return label;
}

// Empty (the built-in page) or a web address with a host.
bool nav_address_acceptable(const QString& text)
{
    if (text.isEmpty())
        return true;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QGroupBox* form_group(const QString& title, QWidget* parent, QFormLayout** form)
{
    auto* group = new QGroupBox(title, parent);
    *form = new QFormLayout(group);
    return group;
}

} // namespace

SettingsDialog::SettingsDialog(Database& db, QWidget* parent, const QString& cloud_base_url)
    : QDialog(parent), m_db(db), m_fields(db)
{
    setWindowTitle(QStringLiteral("设置"));
    prepare_dialog(this);
    resize(560, 720);

    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("settingsContent"));
    auto* groups = new QVBoxLayout(content);
    groups->setSpacing(10);
    groups->addWidget(build_display());
    groups->addWidget(build_hotkey());
    groups->addWidget(build_sync());
    m_cloud = new CloudGroup(m_db, cloud_base_url.isEmpty() ? CLOUD_BASE_URL : cloud_base_url, content);
    connect(m_cloud, &CloudGroup::restored, this, &SettingsDialog::settings_saved);
    groups->addWidget(m_cloud);
    groups->addWidget(build_startup());
    groups->addWidget(build_backup());
    m_webdav = new WebDavGroup(m_db, content);
    connect(m_webdav, &WebDavGroup::restored, this, &SettingsDialog::settings_saved);
    groups->addWidget(m_webdav);
    groups->addStretch(1);
    // Row labels never give up width to the long wrapped hints beside them.
    for (QLabel* label : content->findChildren<QLabel*>()) {
        if (!label->wordWrap())
            label->setMinimumWidth(label->sizeHint().width());
    }
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout();
    auto* quit = new QPushButton(QStringLiteral("退出程序"), this);
    quit->setAutoDefault(false);
    connect(quit, &QPushButton::clicked, this, &SettingsDialog::_quit);
    buttons->addWidget(quit);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* save = new QPushButton(QStringLiteral("保存"), this);
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, [this]() { _save(); });
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    outer->addLayout(buttons);

    _load();
}

QWidget* SettingsDialog::build_display()
{
    QFormLayout* form = nullptr;
    QGroupBox* group = form_group(QStringLiteral("显示"), this, &form);
    m_columns = new ArrowComboBox(group);
    for (const int columns : COLUMN_CHOICES)
        m_columns->addItem(QStringLiteral("%1 个（%2 列）").arg(columns * SLOTS_PER_COLUMN).arg(columns), columns);
    m_fields.bind(m_columns, Setting::Columns);
    form->addRow(QStringLiteral("常用网址面板 显示数量"), m_columns);
    form->addRow(QString(), hint(QStringLiteral("减少数量时多出来的网址不会删除，只是暂时不显示。"), group, false));
    const auto ratio_box = [this, group](Setting setting) {
        auto* box = new QDoubleSpinBox(group);
        box->setSingleStep(0.1);
        m_fields.bind(box, setting);
        return box;
    };
    m_nav_len = ratio_box(Setting::NavLen);
    m_nav_width = ratio_box(Setting::NavWidth);
    form->addRow(QStringLiteral("主页高度比例"), m_nav_len);
    form->addRow(QStringLiteral("主页宽度比例"), m_nav_width);
    form->addRow(QString(), hint(QStringLiteral("对应主页地址的 len / width 参数；保存后重新进入主页生效。"), group));
    m_nav_url = new QLineEdit(group);
    m_nav_url->setPlaceholderText(QStringLiteral("留空使用内置导航页"));
    m_fields.bind(m_nav_url, Setting::NavUrl);
    form->addRow(QStringLiteral("网址导航页地址"), m_nav_url);
    form->addRow(QString(), hint(QStringLiteral("填写 http:// 或 https:// 开头的网址，主页将显示该网页；打不开时显示内置导航。"),
                                 group));
    m_maximized = new QCheckBox(QStringLiteral("最大化显示（悬停展开时同时显示常用网址和分类面板）"), group);
    m_fields.bind(m_maximized, Setting::StartMaximized);
    form->addRow(m_maximized);
    form->addRow(QString(),
                 hint(QStringLiteral("不勾选时悬停展开只显示常用网址面板；勾选后展开时同时显示分类面板。"), group));
    m_preload = new QCheckBox(QStringLiteral("启动后台预热内嵌浏览器（可能短暂卡顿，换取首次悬停更快）"), group);
    m_fields.bind(m_preload, Setting::PreloadNav);
    form->addRow(m_preload);
    form->addRow(QString(), hint(QStringLiteral("默认关闭；开机负载高时，预热可能让界面短暂无响应。"), group));
    m_relock = new QLineEdit(group);
    m_relock->setPlaceholderText(
        QStringLiteral("秒，默认 %1").arg(QString::fromLatin1(settings::entry(Setting::HiddenTimeoutSec).fallback)));
    m_fields.bind(m_relock, Setting::HiddenTimeoutSec);
    form->addRow(QStringLiteral("加密/隐藏分类自动恢复"), with_unit(m_relock, QStringLiteral("秒")));
    form->addRow(QString(), hint(QStringLiteral("加密或隐藏分类解锁后，超过这个时间会自动重新锁定，需再次输入操作密码。"),
                                 group));
    return group;
}

QWidget* SettingsDialog::build_hotkey()
{
    QFormLayout* form = nullptr;
    QGroupBox* group = form_group(QStringLiteral("全局热键"), this, &form);
    const auto sequence_edit = [this, group](Setting setting) {
        auto* edit = new HotkeyEdit(group);
        m_fields.bind(edit, setting);
        return edit;
    };
    m_hotkey = sequence_edit(Setting::Hotkey);
    form->addRow(QStringLiteral("抓取当前网址"), m_hotkey);
    form->addRow(QString(), hint(QStringLiteral("按热键后优先使用选中的网址文本；没有选中时自动按 Ctrl+L 读取当前浏览器地址栏。"
                                                "留空表示不启用。"),
                                 group));
    m_search_hotkey = sequence_edit(Setting::SearchHotkey);
    form->addRow(QStringLiteral("搜索网址"), m_search_hotkey);
    form->addRow(QString(), hint(QStringLiteral("按热键后展开面板并进入搜索框；留空表示不启用。"), group));
    return group;
}

QWidget* SettingsDialog::build_sync()
{
    QFormLayout* form = nullptr;
    QGroupBox* group = form_group(QStringLiteral("自动同步浏览器收藏"), this, &form);
    m_sync = new QCheckBox(QStringLiteral("启用自动同步"), group);
    m_fields.bind(m_sync, Setting::SyncEnabled);
    form->addRow(m_sync);
    m_sync_browser = new ArrowComboBox(group);
    try {
        for (const Browser& browser : detect_browsers()) {
            if (!browser.bookmark_file.isEmpty() || !browser.exe_path.isEmpty())
                m_sync_browser->addItem(browser.name, browser.key);
        }
    } catch (const std::exception& error) {
        // The list stays empty; the user can still save everything else.
        log::error(QStringLiteral("设置：浏览器检测失败"), QString::fromUtf8(error.what()));
    }
    if (m_sync_browser->count() == 0) {
        // Nothing to choose: say why instead of an empty drop-down; the stored choice stays.
        m_sync_browser->setPlaceholderText(QStringLiteral("未检测到已安装的浏览器"));
        m_sync_browser->setEnabled(false);
    }
    m_fields.bind(m_sync_browser, Setting::SyncBrowser);
    form->addRow(QStringLiteral("来源浏览器"), m_sync_browser);
    m_sync_category = new ArrowComboBox(group);
    fill_category_box(m_sync_category, list_category_entries(m_db), false);
    m_fields.bind(m_sync_category, Setting::SyncCategoryId);
    form->addRow(QStringLiteral("导入到分类"), m_sync_category);
    m_sync_interval = new QSpinBox(group);
    m_sync_interval->setSuffix(QStringLiteral(" 分钟"));
    m_fields.bind(m_sync_interval, Setting::SyncIntervalMin);
    form->addRow(QStringLiteral("同步间隔"), m_sync_interval);
    form->addRow(QString(), hint(QStringLiteral("只导入本程序里还没有的网址，不会产生重复；最小间隔 %1 分钟。")
                                     .arg(m_sync_interval->minimum()),
                                 group));
    return group;
}

QWidget* SettingsDialog::build_startup()
{
    QFormLayout* form = nullptr;
    QGroupBox* group = form_group(QStringLiteral("启动"), this, &form);
    m_autostart = new QCheckBox(QStringLiteral("开机时自动启动（后台驻留托盘）"), group);
    form->addRow(m_autostart);
    QLabel* command =
        hint(QStringLiteral("当前命令：") + QString::fromStdString(platform::autostart::launch_command()), group);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(command);
    return group;
}

QWidget* SettingsDialog::build_backup()
{
    auto* group = new QGroupBox(QStringLiteral("数据备份"), this);
    auto* layout = new QVBoxLayout(group);
    layout->addLayout(action_row(this, group,
                                 {{QStringLiteral("备份数据…"), &SettingsDialog::_backup},
                                  {QStringLiteral("恢复数据…"), &SettingsDialog::_restore},
                                  {QStringLiteral("清理重复网址"), &SettingsDialog::_dedupe},
                                  {QStringLiteral("整理书签…"), &SettingsDialog::_tidy}}));
    layout->addWidget(hint(QStringLiteral("备份包含全部网址、分类和分类密码，需设置备份口令；恢复默认合并（已存在的网址会跳过），"
                                          "可勾选「删除旧网址」后清空再恢复。"),
                           group));
    return group;
}

QLineEdit* SettingsDialog::webdav_url_edit() const { return m_webdav->url_edit(); }
QLineEdit* SettingsDialog::webdav_user_edit() const { return m_webdav->user_edit(); }
QLineEdit* SettingsDialog::webdav_password_edit() const { return m_webdav->password_edit(); }
QLineEdit* SettingsDialog::webdav_interval_edit() const { return m_webdav->interval_edit(); }

void SettingsDialog::_load()
{
    m_fields.load();
    // What the system will do at login, whatever was last saved here.
    m_autostart->setChecked(platform::autostart::is_enabled());
    m_webdav->load();
}

bool SettingsDialog::_save()
{
    // Both checks come before any write, so that a refused save stores nothing.
    const QString relock = SettingFields::entered(m_relock, Setting::HiddenTimeoutSec);
    // Nine digits at most: anything longer is no time the relock check can count to.
    const qint64 lowest = static_cast<qint64>(settings::entry(Setting::HiddenTimeoutSec).low);
    if (!all_digits(relock) || relock.size() > 9 || relock.toLongLong() < lowest) {
        message_box::warning(this, QStringLiteral("提示"),
                             QStringLiteral("隐藏分类自动恢复时间要填不小于 %1 的整数（秒）。").arg(lowest));
        return false;
    }
    if (!nav_address_acceptable(SettingFields::entered(m_nav_url, Setting::NavUrl))) {
        message_box::warning(this, QStringLiteral("提示"),
                             QStringLiteral("网址导航页地址要以 http:// 或 https:// 开头，或者留空使用内置导航页。"));
        return false;
    }
    const std::optional<WebDavGroup::Stored> webdav = m_webdav->prepare_save();
    if (!webdav)
        return false;

    {
        // One transaction: all the values, or none after a failure.
        Database::Transaction transaction(m_db);
        m_fields.save();
        WebDavGroup::store(m_db, *webdav);
        transaction.commit();
    }

    const bool wanted = m_autostart->isChecked();
    if (wanted != platform::autostart::is_enabled() && !platform::autostart::set_enabled(wanted))
        message_box::warning(this, QStringLiteral("提示"), QStringLiteral("写入开机自启注册表失败，可能被安全软件拦截。"));
    settings::set(m_db, Setting::Autostart, wanted);

    Q_EMIT settings_saved();
    accept();
    return true;
}

void SettingsDialog::_dedupe()
{
    const int removed = m_db.dedupe_bookmarks();
    if (removed > 0) {
        Q_EMIT settings_saved();
        message_box::information(this, QStringLiteral("清理完成"), QStringLiteral("已删除 %1 条重复网址。").arg(removed));
    } else {
        message_box::information(this, QStringLiteral("清理完成"), QStringLiteral("没有发现重复网址。"));
    }
}

void SettingsDialog::_quit()
{
    if (message_box::question(this, QStringLiteral("退出程序"), QStringLiteral("确定要退出%1吗？").arg(APP_TITLE)) !=
        QMessageBox::Yes)
        return;
    Q_EMIT quit_requested();
    accept();
}

void SettingsDialog::_backup() { open_backup_dialog(m_db, this); }

void SettingsDialog::_restore()
{
    if (open_restore_dialog(m_db, this))
        Q_EMIT settings_saved();
}

} // namespace linkory
