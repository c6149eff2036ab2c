/*
 * Builds the two dialogs that turn the database into one encrypted string and back. For a backup,
 * the passphrase is entered twice, the exported data is encrypted, and the result is kept in
 * m_string, which copying and saving then read. A restore runs the other way: the pasted text is
 * decrypted into a Payload, and only then is the database written. Both run the cryptography
 * through while_busy, which blocks the dialog and guards its button. A failed conversion ends in a
 * warning with the dialog still open, so the user can correct the input and try again.
 */
#include "ui/dialogs/data_dialogs.h"

#include "core/backup/backup_string.h"
#include "core/shell/address.h"
#include "core/shell/errors.h"
#include "core/store/db.h"
#include "platform/platform.h"
#include "ui/dialogs/dialogs.h"
#include "ui/shell/message_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace linkory {

namespace {

// Windows opens the text in Notepad; elsewhere the desktop's text editor opens it.
#ifdef Q_OS_WIN
const QString SAVE_AND_OPEN = QStringLiteral("保存到记事本并打开");
const QString OPENED_IN_EDITOR = QStringLiteral("已写入并打开记事本：\n%1");
#else
const QString SAVE_AND_OPEN = QStringLiteral("保存为文本文件并打开");
const QString OPENED_IN_EDITOR = QStringLiteral("已写入并打开文本文件：\n%1");
#endif

void set_up(QDialog* dialog, const QString& title, int width, int height)
{
    dialog->setWindowTitle(title);
    dialog->resize(width, height);
    prepare_dialog(dialog);
}

QPlainTextEdit* new_text_box(QWidget* parent)
{
    auto* box = new QPlainTextEdit(parent);
    box->setFont(QFont(QStringLiteral("Consolas"), 9));
    return box;
}

// The widgets belong to `parent` and the row to `layout`, so the caller must not delete the
// returned field.
QLineEdit* password_row(QVBoxLayout* layout, const QString& label, QWidget* parent)
{
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(label, parent));
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    row->addWidget(edit, 1);
    layout->addLayout(row);
    return edit;
}

// The key derivation takes a noticeable moment: a wait cursor meanwhile, and the
// button stays off until clicks made during the wait have been delivered.
template <typename Work>
auto while_busy(QPushButton* button, Work&& work)
{
    button->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Undone in a destructor so that a throwing work() restores the cursor too: unwinding runs it
    // before the caller's catch block shows its warning box.
    struct Restore {
        QPushButton* button;
        ~Restore()
        {
            QApplication::restoreOverrideCursor();
            // A 0 ms timer fires only once an event loop runs again, here that of the message box
            // or the dialog. The button is also the timer's context object, so nothing is called
            // if it is destroyed first.
            QTimer::singleShot(0, button, [b = button]() { b->setEnabled(true); });
        }
    } restore{button};
    return work();
}

} // namespace

ExportDialog::ExportDialog(Database& db, QWidget* parent) : QDialog(parent), m_db(db)
{
    set_up(this, QStringLiteral("备份数据"), 600, 480);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(muted_label(QStringLiteral("备份的字符串包含全部网址、分类和分类密码（加密）。\n请设置一个备份口令并牢记 —— "
                                           "口令丢失后无法恢复。"),
                            this));
    m_pass = password_row(layout, QStringLiteral("备份口令"), this);
    m_confirm = password_row(layout, QStringLiteral("确认口令"), this);
    m_generate = new QPushButton(QStringLiteral("生成备份字符串"), this);
    connect(m_generate, &QPushButton::clicked, this, &ExportDialog::_generate);
    layout->addWidget(m_generate);
    m_text = new_text_box(this);
    m_text->setReadOnly(true);
    layout->addWidget(m_text, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_copy = new QPushButton(QStringLiteral("复制到剪贴板"), this);
    m_copy->setEnabled(false);
    connect(m_copy, &QPushButton::clicked, this, &ExportDialog::_copy);
    m_save = new QPushButton(SAVE_AND_OPEN, this);
    m_save->setEnabled(false);
    connect(m_save, &QPushButton::clicked, this, [this]() { _save_and_open(); });
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Without auto-default, these three cannot be pressed by Enter in a passphrase field. The
    // generate button keeps the auto-default Qt gives to buttons in a dialog, so Enter presses
    // that one.
    for (QPushButton* button : {m_copy, m_save, close}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
}

// Replaces m_string only after export and encryption have both succeeded; a refused passphrase or
// an exception leaves an earlier string and the buttons as they were. The string stays bound to
// the passphrase of its run, whatever is typed later.
void ExportDialog::_generate()
{
    const QString pass = m_pass->text();
    if (pass.isEmpty()) {
        message_box::warning(this, QStringLiteral("提示"), QStringLiteral("请先设置备份口令。"));
        return;
    }
    if (pass != m_confirm->text()) {
        message_box::warning(this, QStringLiteral("提示"), QStringLiteral("两次输入的口令不一致。"));
        return;
    }
    QString generated;
    try {
        generated = while_busy(m_generate, [&]() { return encrypt_payload(m_db.export_data(), pass); });
    } catch (const MessageError& error) {
        message_box::warning(this, QStringLiteral("备份失败"), error.message());
        return;
    } catch (const std::exception& error) {
        message_box::warning(this, QStringLiteral("备份失败"), QString::fromUtf8(error.what()));
        return;
    }
    m_string = generated;
    m_text->setPlainText(m_string);
    m_copy->setEnabled(true);
    m_save->setEnabled(true);
}

void ExportDialog::_copy()
{
    QApplication::clipboard()->setText(m_string);
    message_box::information(this, QStringLiteral("已复制"), QStringLiteral("备份字符串已复制到剪贴板。"));
}

QString ExportDialog::_save_and_open()
{
    if (m_string.isEmpty())
        return {};
    // A folder that outlasts the session (a runtime or temporary folder is emptied at
    // logout or by cleaning), of the user's own; never the shared /tmp.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // mkpath also succeeds for a folder that already exists, so the fallback serves only an
    // unknown location or one that cannot be created.
    if (dir.isEmpty() || !QDir().mkpath(dir))
        dir = QString::fromStdString(platform::current().private_temp_dir());
    if (dir.isEmpty())
        return {};
    // The quoted parts are literal text, which keeps letters such as the "y" in "linkory" from
    // being read as date fields. A save at 14:05:09 ends in "_140509.txt"; the name is only as
    // fine as one second.
    const QString path = QDir(dir).filePath(
        QDateTime::currentDateTime().toString(QStringLiteral("'linkory_backup_'yyyyMMdd_HHmmss'.txt'")));
    // Written beside and renamed into place: an existing file (or link) of the name is replaced, never followed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // Must come after open(), which creates the temporary file, and before write(), so that the
    // string is never in a file with wider access.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(m_string.toUtf8());
    // QSaveFile remembers a failed write, and commit() then returns false, which is why the result
    // of write() needs no check. Without a commit no file appears under the final name.
    if (!file.commit())
        return {};
    platform::current().open_text_file(QDir::toNativeSeparators(path).toStdString());
    message_box::information(this, QStringLiteral("已生成"),
                             OPENED_IN_EDITOR.arg(QDir::toNativeSeparators(path)));
    return path;
}

ImportDataDialog::ImportDataDialog(Database& db, QWidget* parent) : QDialog(parent), m_db(db)
{
    set_up(this, QStringLiteral("恢复数据"), 600, 520);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(muted_label(QStringLiteral("把之前备份的加密字符串粘贴到下面，再输入当时的备份口令。"), this));
    m_text = new_text_box(this);
    m_text->setPlaceholderText(QStringLiteral("LKR1:................"));
    layout->addWidget(m_text, 1);
    m_pass = password_row(layout, QStringLiteral("备份口令"), this);
    m_clear = new QCheckBox(QStringLiteral("删除旧网址（清空现有分类与网址后再恢复）"), this);
    layout->addWidget(m_clear);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_restore = new QPushButton(QStringLiteral("开始恢复"), this);
    m_restore->setDefault(true);
    connect(m_restore, &QPushButton::clicked, this, [this]() { _restore(); });
    buttons->addWidget(cancel);
    buttons->addWidget(m_restore);
    layout->addLayout(buttons);
}

// Works in two stages with separate handlers: a wrong passphrase or damaged text fails in
// decryption, before the database is touched, while errors from the import get their own prefix.
// Each false return leaves the dialog open with its input.
bool ImportDataDialog::_restore()
{
    const QString text = m_text->toPlainText().trimmed();
    if (text.isEmpty()) {
        message_box::warning(this, QStringLiteral("提示"), QStringLiteral("请先粘贴备份字符串。"));
        return false;
    }
    const bool clear = m_clear->isChecked();
    if (clear && message_box::question(this, QStringLiteral("确认清空"),
                                       QStringLiteral("勾选了「删除旧网址」：现有全部分类和网址都会被删除，确定继续吗？")) !=
                     QMessageBox::Yes)
        return false;
    Payload payload;
    try {
        payload = while_busy(m_restore, [&]() { return decrypt_payload(text, m_pass->text()); });
    } catch (const MessageError& error) {
        message_box::warning(this, QStringLiteral("恢复失败"), error.message());
        return false;
    } catch (const std::exception& error) {
        message_box::warning(this, QStringLiteral("恢复失败"), QString::fromUtf8(error.what()));
        return false;
    }
    ImportStats stats;
    try {
        stats = m_db.import_data(payload, clear);
    } catch (const std::exception& error) {
        // One handler serves both kinds of exception because the prefix is the same; the cast
        // picks out MessageError for its QString text.
        const auto* message = dynamic_cast<const MessageError*>(&error);
        message_box::warning(this, QStringLiteral("恢复失败"),
                             QStringLiteral("写入数据库时出错：") +
                                 (message ? message->message() : QString::fromUtf8(error.what())));
        return false;
    }
    QString said = QStringLiteral("新增分类 %1 个，网址 %2 个，常用槽位 %3 个。\n跳过已存在的网址 %4 条。")
                       .arg(stats.categories)
                       .arg(stats.bookmarks)
                       .arg(stats.favorites)
                       .arg(stats.skipped);
    if (stats.scripts > 0)
        said += QLatin1Char('\n') + script_addresses_skipped(stats.scripts) + QStringLiteral("。");
    message_box::information(this, QStringLiteral("恢复完成"), said);
    // Called only here, after a completed import: open_restore_dialog takes the Accepted result as
    // the sign that data came in.
    accept();
    return true;
}

} // namespace linkory
