#include "ui/dialogs/webdav_restore.h"
#include "ui/shell/literal_text.h"

#include "core/shell/errors.h"
#include "core/shell/log.h"
#include "ui/dialogs/dialogs.h"
#include "ui/shell/message_box.h"
#include "ui/shell/style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace linkory {

namespace {

QString size_text(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("—");
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(QString::number(bytes / 1024.0, 'f', 1));
    return QStringLiteral("%1 MB").arg(QString::number(bytes / (1024.0 * 1024.0), 'f', 1));
}

} // namespace

WebDavRestoreDialog::WebDavRestoreDialog(Database& db, DavTarget target, const QString& passphrase, QWidget* parent)
    : QDialog(parent), m_db(db), m_session(std::move(target))
{
    setWindowTitle(QStringLiteral("从 WebDAV 恢复"));
    prepare_dialog(this);
    resize(600, 480);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(muted_label(QStringLiteral("选择一份备份（最新的在最上面）。恢复默认合并到现有数据，已存在的网址会跳过。\n文件夹：%1")
                                      .arg(webdav_display(m_session.target().folder)),
                                  this));
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("电脑"), QStringLiteral("大小")});
    m_list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(m_list, 1);
    auto* pass_row = new QHBoxLayout();
    pass_row->addWidget(new QLabel(QStringLiteral("备份口令"), this));
    m_pass = new QLineEdit(passphrase, this);
    m_pass->setEchoMode(QLineEdit::Password);
    pass_row->addWidget(m_pass, 1);
    layout->addLayout(pass_row);
    m_clear = new QCheckBox(QStringLiteral("删除旧网址（清空现有分类与网址后再恢复）"), this);
    layout->addWidget(m_clear);
    m_status = muted_label(QString(), this);
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setAutoDefault(false);
    m_restore = new QPushButton(QStringLiteral("开始恢复"), this);
    m_restore->setDefault(true);
    m_restore->setEnabled(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_restore);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &WebDavRestoreDialog::_cancel);
    connect(m_restore, &QPushButton::clicked, this, &WebDavRestoreDialog::_restore);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &WebDavRestoreDialog::_restore);
    connect(&m_session, &WebDavSession::progress, this, [this](const QString& line) {
        set_status(line);
        m_status->setProperty("line", line);
    });
    connect(&m_session, &WebDavSession::transferred, this, [this](qint64 done, qint64 total) {
        if (total > 64 * 1024)
            set_status(QStringLiteral("%1 %2%").arg(m_status->property("line").toString()).arg(done * 100 / total));
    });
    QTimer::singleShot(0, this, &WebDavRestoreDialog::_refresh);
}

WebDavRestoreDialog::~WebDavRestoreDialog() = default;

void WebDavRestoreDialog::set_status(const QString& text, bool error)
{
    style::set_status(m_status, text, error ? style::Tone::Failure : style::Tone::Secondary);
}

void WebDavRestoreDialog::end_busy()
{
    m_busy = false;
    m_restore->setEnabled(!m_backups.isEmpty());
    Q_EMIT idle();
}

void WebDavRestoreDialog::_refresh()
{
    if (m_busy)
        return;
    m_busy = true;
    m_restore->setEnabled(false);
    m_session.list([this](const WebDavOutcome& outcome) {
        m_list->clear();
        m_backups = outcome.backups;
        for (const WebDavBackupEntry& entry : std::as_const(m_backups)) {
            auto* item = new QTreeWidgetItem(m_list, {entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                                      entry.computer, size_text(entry.size)});
            item->setToolTip(0, plain_tooltip(entry.name));
        }
        if (!m_backups.isEmpty())
            m_list->setCurrentItem(m_list->topLevelItem(0));
        set_status(outcome.message, !outcome.ok);
        end_busy();
    });
}

void WebDavRestoreDialog::_cancel()
{
    if (m_busy) {
        m_session.cancel();
        return;
    }
    reject();
}

void WebDavRestoreDialog::_restore()
{
    const int row = m_list->indexOfTopLevelItem(m_list->currentItem());
    if (m_busy || row < 0 || row >= m_backups.size())
        return;
    const QString passphrase = m_pass->text();
    if (passphrase.isEmpty()) {
        message_box::warning(this, QStringLiteral("提示"), QStringLiteral("请填写备份口令。"));
        m_pass->setFocus();
        return;
    }
    const bool clear = m_clear->isChecked();
    if (clear && message_box::question(this, QStringLiteral("确认清空"),
                                       QStringLiteral("勾选了“删除旧网址”：现有全部分类和网址都会被删除，确定继续吗？")) !=
                     QMessageBox::Yes)
        return;
    m_busy = true;
    m_restore->setEnabled(false);
    m_session.fetch(m_backups.at(row).name, [this, passphrase, clear](const WebDavOutcome& outcome) {
        if (!outcome.ok) {
            set_status(outcome.message, true);
            if (!outcome.message.startsWith(QStringLiteral("已取消")))
                message_box::warning(this, QStringLiteral("恢复失败"), outcome.message);
            end_busy();
            return;
        }
        set_status(QStringLiteral("正在解密…"));
        decrypt_in_background(this, outcome.content, passphrase,
                              [this, clear](DecryptedBackup decrypted) { finish_restore(decrypted, clear); });
    });
}

void WebDavRestoreDialog::finish_restore(const DecryptedBackup& decrypted, bool clear)
{
    if (!decrypted.payload) {
        set_status(decrypted.error, true);
        message_box::warning(this, QStringLiteral("恢复失败"), decrypted.error);
        end_busy();
        return;
    }
    ImportStats stats;
    try {
        stats = m_db.import_data(*decrypted.payload, clear, true);
    } catch (const MessageError& error) {
        log::error(QStringLiteral("从 WebDAV 恢复时写入数据库失败"), error.message());
        set_status(error.message(), true);
        message_box::warning(this, QStringLiteral("恢复失败"), QStringLiteral("写入数据库时出错：%1").arg(error.message()));
        end_busy();
        return;
    }
    end_busy();
    message_box::information(this, QStringLiteral("恢复完成"),
                             QStringLiteral("新增分类 %1 个，网址 %2 个，常用槽位 %3 个。\n跳过已存在的网址 %4 条。")
                                 .arg(stats.categories)
                                 .arg(stats.bookmarks)
                                 .arg(stats.favorites)
                                 .arg(stats.skipped));
    accept();
}

} // namespace linkory
