#include "ui/dialogs/html_export_dialog.h"

#include "core/imports/html_export.h"
#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/password_prompt.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"

#include <QDate>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace linkory {

HtmlExportDialog::HtmlExportDialog(Database& db, std::function<bool(qint64)> unlocked, QWidget* parent)
    : QDialog(parent), m_db(db), m_unlocked(std::move(unlocked))
{
    setWindowTitle(QStringLiteral("导出为浏览器书签"));
    resize(420, 440);
    prepare_dialog(this);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("勾选要导出的分类。加密分类要先输入操作密码；隐藏分类不输入密码时只导出默认可见的网址。"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_list = new QListWidget(this);
    // Thousands of categories: the list measures one row, not each.
    m_list->setUniformItemSizes(true);
    m_filling = true;
    for (const Category& category : m_db.list_categories()) {
        const qint64 id = category.id;
        const int kind = category.kind;
        const QString kind_text = kind == KIND_NORMAL ? QString() : QStringLiteral("（%1）").arg(kind_name(kind));
        auto* item = new QListWidgetItem(category.name + kind_text, m_list);
        item->setData(Qt::UserRole, id);
        item->setData(Qt::UserRole + 1, kind);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const bool open = kind == KIND_NORMAL || (m_unlocked && m_unlocked(id));
        item->setCheckState(kind == KIND_NORMAL ? Qt::Checked : Qt::Unchecked);
        m_whole.insert(id, open);
    }
    m_filling = false;
    connect(m_list, &QListWidget::itemChanged, this, &HtmlExportDialog::on_changed);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* save = new QPushButton(QStringLiteral("导出…"), this);
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, [this]() {
        if (!_export().isEmpty())
            accept();
    });
    buttons->addWidget(close);
    buttons->addWidget(save);
    layout->addLayout(buttons);
}

void HtmlExportDialog::on_changed(QListWidgetItem* item)
{
    if (m_filling || item->checkState() != Qt::Checked)
        return;
    const qint64 id = item->data(Qt::UserRole).toLongLong();
    const int kind = item->data(Qt::UserRole + 1).toInt();
    if (kind == KIND_NORMAL || m_whole.value(id))
        return;
    const PasswordAnswer answer = ask_category_password(this, m_db, id);
    if (answer == PasswordAnswer::Granted) {
        m_whole.insert(id, true);
        return;
    }
    if (answer == PasswordAnswer::Refused)
        show_wrong_password_later(this);
    // Without its password a locked category stays out; a hidden one gives its visible bookmarks.
    if (category_access(kind, false) == CategoryAccess::nothing) {
        m_filling = true;
        item->setCheckState(Qt::Unchecked);
        m_filling = false;
    }
}

QString HtmlExportDialog::_export()
{
    QList<ExportChoice> choices;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem* item = m_list->item(i);
        const qint64 id = item->data(Qt::UserRole).toLongLong();
        if (item->checkState() != Qt::Checked)
            continue;
        const CategoryAccess access = category_access(item->data(Qt::UserRole + 1).toInt(), whole(id));
        if (access == CategoryAccess::nothing)
            continue;
        choices.append({id, access == CategoryAccess::shown_while_locked});
    }
    if (choices.isEmpty()) {
        message_box::information(this, QStringLiteral("提示"), QStringLiteral("请先勾选要导出的分类。"));
        return {};
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QDir(documents.isEmpty() ? QDir::homePath() : documents)
                                  .filePath(QDate::currentDate().toString(QStringLiteral("'linkory_bookmarks_'yyyyMMdd'.html'")));
    const QString path =
        modal::save_file_name(this, QStringLiteral("导出书签文件"), suggested, QStringLiteral("书签文件 (*.html *.htm)"));
    if (path.isEmpty())
        return {};
    const Outcome<ExportCount> written = export_netscape_file(path, m_db, choices);
    if (!written) {
        message_box::warning(this, QStringLiteral("导出失败"), QStringLiteral("导出失败：") + written.message());
        return {};
    }
    const ExportCount& count = written.value();
    QString said = QStringLiteral("已导出 %1 个网址到：%2").arg(count.bookmarks).arg(QDir::toNativeSeparators(path));
    if (count.scripts_left_out > 0)
        said += QStringLiteral("\n%1。").arg(script_addresses_skipped(count.scripts_left_out));
    message_box::information(this, QStringLiteral("导出完成"), said);
    return path;
}

} // namespace linkory
