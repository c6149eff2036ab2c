/*
 * Holds the look shared by the dialogs and the small input dialogs for passwords, categories and
 * bookmarks. Each input dialog checks its fields in accept() where it has rules, and the caller
 * reads the cleaned values once the dialog was accepted. create_category_by_dialog joins these
 * steps: it runs the dialog, stores the category and reports a refusal.
 */
#include "ui/dialogs/dialogs.h"

#include "ui/shell/arrow_combo_box.h"
#include "ui/dialogs/category_list.h"

#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/store/db.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"
#include "ui/shell/style.h"
#include "ui/shell/wheel_guard.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace linkory {

namespace {

QDialogButtonBox* ok_cancel(QDialog* dialog)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // QDialog::accept is virtual, so this connection reaches the accept() of CategoryDialog and
    // AddBookmarkDialog, and OK cannot get past their checks.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

void prepare(QDialog* dialog) { prepare_dialog(dialog); }

QLabel* hint(const QString& text, QWidget* parent) { return muted_label(text, parent); }

} // namespace

// Runs for each dialog built, so both install() calls have to tolerate being repeated.
void prepare_dialog(QDialog* dialog)
{
    // The dialogs open over a translucent panel window; they paint their own background.
    style::install();
    dialog->setObjectName(QStringLiteral("dialog"));
    dialog->setAttribute(Qt::WA_StyledBackground);
    dialog->setAutoFillBackground(true);
    wheel_guard::install();
}

// Plain text format shows markup characters in `text` as they are instead of interpreting them.
QLabel* muted_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

// The layout moves `field` from its old parent into the new row, so the caller must place the
// returned widget, not the field. `field` must not be null, as its parent becomes the row's
// parent.
QWidget* with_unit(QWidget* field, const QString& unit)
{
    auto* row = new QWidget(field->parentWidget());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(field, 1);
    layout->addWidget(new QLabel(unit, row));
    return row;
}

PasswordDialog::PasswordDialog(QWidget* parent, const QString& title, const QString& prompt) : QDialog(parent)
{
    setWindowTitle(title);
    setMinimumWidth(300);
    prepare(this);
    auto* layout = new QVBoxLayout(this);
    auto* prompt_label = new QLabel(prompt, this);
    prompt_label->setTextFormat(Qt::PlainText); // it may name a category
    layout->addWidget(prompt_label);
    m_edit = new QLineEdit(this);
    m_edit->setEchoMode(QLineEdit::Password);
    connect(m_edit, &QLineEdit::returnPressed, this, &QDialog::accept);
    layout->addWidget(m_edit);
    layout->addWidget(ok_cancel(this));
    m_edit->setFocus();
}

// Returned as typed, without trimming, since spaces may be part of a password.
QString PasswordDialog::password() const { return m_edit->text(); }

CategoryDialog::CategoryDialog(QWidget* parent, const QString& name, int kind, bool name_only)
    : QDialog(parent), m_name_only(name_only)
{
    setWindowTitle(QStringLiteral("分类"));
    setMinimumWidth(340);
    prepare(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight);
    m_name = new QLineEdit(name, this);
    m_name->setPlaceholderText(QStringLiteral("例如：工作 / 购物 / 私密"));
    form->addRow(QStringLiteral("分类名称"), m_name);
    if (!name_only) {
        m_kind = new ArrowComboBox(this);
        m_kind->addItem(QStringLiteral("普通分类（点击直接显示）"), KIND_NORMAL);
        m_kind->addItem(QStringLiteral("加密分类（点击需输入密码）"), KIND_LOCKED);
        m_kind->addItem(QStringLiteral("隐藏分类（默认隐藏内容）"), KIND_HIDDEN);
        // findData gives -1 for an unknown kind; max turns that into 0, the normal category,
        // instead of an empty selection.
        m_kind->setCurrentIndex(std::max(0, m_kind->findData(kind)));
        form->addRow(QStringLiteral("分类类型"), m_kind);
        m_password = new QLineEdit(this);
        m_password->setEchoMode(QLineEdit::Password);
        form->addRow(QStringLiteral("分类密码"), m_password);
        form->addRow(QString(), hint(QStringLiteral("密码忘记后只能联系管理员帮忙找回，请务必牢记。"), this));
        connect(m_kind, &QComboBox::currentIndexChanged, this, &CategoryDialog::update_password_state);
        // The signal is connected after the first selection was made, so the password field needs
        // this call to start in the right state.
        update_password_state();
    }
    layout->addLayout(form);
    layout->addWidget(ok_cancel(this));
    m_name->setFocus();
}

void CategoryDialog::update_password_state()
{
    const int kind = m_kind->currentData().toInt();
    const bool needs = kind == KIND_LOCKED || kind == KIND_HIDDEN;
    m_password->setEnabled(needs);
    m_password->setPlaceholderText(needs ? QStringLiteral("必填") : QStringLiteral("普通分类无需密码"));
}

// A name-only dialog never builds the type and password fields, so m_name_only must be checked
// before they are touched.
std::tuple<QString, int, QString> CategoryDialog::values() const
{
    if (m_name_only)
        return {m_name->text().trimmed(), KIND_NORMAL, QString()};
    return {m_name->text().trimmed(), m_kind->currentData().toInt(), m_password->text()};
}

// Refuses by returning without closing, with the focus on the field that needs input. The name is
// trimmed first, so spaces alone count as empty; the password is not trimmed.
void CategoryDialog::accept()
{
    if (m_name->text().trimmed().isEmpty()) {
        m_name->setFocus();
        return;
    }
    if (!m_name_only) {
        const int kind = m_kind->currentData().toInt();
        if ((kind == KIND_LOCKED || kind == KIND_HIDDEN) && m_password->text().isEmpty()) {
            m_password->setFocus();
            return;
        }
    }
    QDialog::accept();
}

AddBookmarkDialog::AddBookmarkDialog(QWidget* parent, Database* db, std::optional<qint64> category_id,
                                     bool lock_category, const QString& title, const QString& url, bool editing)
    : QDialog(parent)
{
    setWindowTitle(editing ? QStringLiteral("编辑网址") : QStringLiteral("添加网址"));
    setMinimumWidth(420);
    prepare(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight);
    m_url = new QLineEdit(url, this);
    m_url->setPlaceholderText(QStringLiteral("例如：www.baidu.com 或 https://www.baidu.com"));
    form->addRow(QStringLiteral("网址"), m_url);
    m_title = new QLineEdit(title, this);
    m_title->setPlaceholderText(QStringLiteral("不填则自动使用网站域名"));
    form->addRow(QStringLiteral("名称"), m_title);
    m_category = new ArrowComboBox(this);
    if (db)
        fill_category_box(m_category, list_category_entries(*db), true);
    // An id that is not in the box leaves its selection as it was. Without a database the box has
    // no entries, and values() then reports no category.
    if (category_id) {
        const int found = m_category->findData(*category_id);
        if (found >= 0)
            m_category->setCurrentIndex(found);
    }
    m_category->setEnabled(!lock_category);
    form->addRow(QStringLiteral("添加到分类"), m_category);
    layout->addLayout(form);
    layout->addWidget(hint(QStringLiteral("没有 http:// 前缀时会自动补上 https://"), this));
    layout->addWidget(ok_cancel(this));
    m_url->setFocus();
}

std::tuple<QString, QString, std::optional<qint64>> AddBookmarkDialog::values() const
{
    QString url = m_url->text().trimmed();
    if (!url.isEmpty() && !url.contains(QLatin1String("://")) && !url.startsWith(QLatin1String("file:")))
        url.prepend(QStringLiteral("https://"));
    QString title = m_title->text().trimmed();
    if (title.isEmpty()) {
        const qsizetype scheme_end = url.indexOf(QLatin1String("://"));
        const QString rest = scheme_end >= 0 ? url.mid(scheme_end + 3) : url;
        title = rest.left(rest.indexOf(QLatin1Char('/')) >= 0 ? rest.indexOf(QLatin1Char('/')) : rest.size());
    }
    std::optional<qint64> category;
    // Index -1 means that nothing is selected; reading the data then would give 0, which would
    // pass for an id.
    if (m_category->currentIndex() >= 0)
        category = m_category->currentData().toLongLong();
    return {url, title, category};
}

void AddBookmarkDialog::accept()
{
    if (m_url->text().trimmed().isEmpty()) {
        m_url->setFocus();
        return;
    }
    // Checks the address as values() returns it, prefix included, because that is the one the
    // caller receives.
    if (is_script_address(std::get<0>(values()))) {
        message_box::warning(this, QStringLiteral("提示"), SCRIPT_ADDRESS_REFUSED);
        m_url->setFocus();
        return;
    }
    QDialog::accept();
}

std::optional<NewCategory> create_category_by_dialog(QWidget* parent, Database& db)
{
    CategoryDialog dialog(parent);
    if (modal::exec(dialog) != QDialog::Accepted)
        return std::nullopt;
    const auto [name, kind, password] = dialog.values();
    try {
        // add_category comes first in the braces, so a refusal throws before a result exists. Only
        // UserError is handled here; other exceptions pass on to the caller. The dialog has
        // already closed by then, so the warning opens over `parent`.
        return NewCategory{db.add_category(name, kind, password), name.trimmed(), kind, !password.isEmpty()};
    } catch (const UserError& refusal) {
        message_box::warning(parent, QStringLiteral("提示"), refusal.message());
        return std::nullopt;
    }
}

} // namespace linkory
