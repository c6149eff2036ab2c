#include "ui/dialogs/folder_import_dialog.h"
#include "ui/shell/literal_text.h"

#include "core/shell/config.h"
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/import_run.h"
#include "ui/dialogs/password_prompt.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace linkory {

namespace {

enum Column { NAME, COUNT, TARGET, FOLDER };

const QString UNNAMED = QStringLiteral("未命名文件夹");

} // namespace

FolderImportDialog::FolderImportDialog(Database& db, const QList<BookmarkItem>& items, qsizetype from,
                                       std::optional<qint64> loose_category, QWidget* parent)
    : QDialog(parent), m_db(db), m_items(items), m_loose(loose_category)
{
    // Many thousands of addresses take a while to group: not on the GUI thread.
    run_off_gui_thread([&]() { m_groups = group_by_folder(items, from); });
    setWindowTitle(QStringLiteral("按文件夹导入"));
    resize(640, 480);
    prepare_dialog(this);
    for (const Category& category : m_db.list_categories()) {
        const qint64 id = category.id;
        m_kinds.insert(id, category.kind);
        m_names.insert(id, category.name);
    }
    m_by_name = categories_by_name(m_db);

    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("每个文件夹导入一个分类。取消勾选的文件夹不导入；同名的分类已存在时导入到已有分类。"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* naming_row = new QHBoxLayout();
    naming_row->addWidget(new QLabel(QStringLiteral("分类名称："), this));
    m_last = new QRadioButton(QStringLiteral("最后一级文件夹名"), this);
    m_last->setChecked(true);
    m_whole = new QRadioButton(QStringLiteral("完整路径（用 “ / ” 连接）"), this);
    auto* group = new QButtonGroup(this);
    group->addButton(m_last);
    group->addButton(m_whole);
    naming_row->addWidget(m_last);
    naming_row->addWidget(m_whole);
    naming_row->addStretch(1);
    layout->addLayout(naming_row);

    m_tree = new QTreeWidget(this);
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setHeaderLabels({QStringLiteral("分类"), QStringLiteral("网址数"), QStringLiteral("去向"), QStringLiteral("原文件夹")});
    m_tree->header()->setStretchLastSection(true);
    m_filling = true;
    QList<QTreeWidgetItem*> rows;
    rows.reserve(m_groups.size());
    for (qsizetype g = 0; g < m_groups.size(); ++g) {
        const FolderGroup& folder = m_groups.at(g);
        auto* row = new QTreeWidgetItem();
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(NAME, Qt::Checked);
        row->setText(COUNT, QString::number(folder.items.size()));
        row->setTextAlignment(COUNT, Qt::AlignRight | Qt::AlignVCenter);
        // Names may hold "/" themselves: the path is shown with another mark.
        row->setText(FOLDER, folder.path.isEmpty() ? QStringLiteral("（不在文件夹里）") : folder.path.join(QStringLiteral(" › ")));
        row->setToolTip(FOLDER, plain_tooltip(row->text(FOLDER)));
        rows.append(row);
    }
    m_tree->addTopLevelItems(rows);
    m_filling = false;
    layout->addWidget(m_tree, 1);
    m_summary = muted_label(QString(), this);
    layout->addWidget(m_summary);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* import = new QPushButton(QStringLiteral("导入"), this);
    import->setDefault(true);
    connect(import, &QPushButton::clicked, this, &FolderImportDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(import);
    layout->addLayout(buttons);

    connect(m_last, &QRadioButton::toggled, this, &FolderImportDialog::refresh);
    connect(m_tree, &QTreeWidget::itemChanged, this, [this]() {
        if (!m_filling)
            refresh();
    });
    refresh();
}

FolderNaming FolderImportDialog::naming() const { return m_whole->isChecked() ? FolderNaming::whole : FolderNaming::last; }

QString FolderImportDialog::target_name(int group) const
{
    const QStringList& path = m_groups.at(group).path;
    if (path.isEmpty())
        return {};
    const QString name = category_name_for(path, naming());
    return name.isEmpty() ? UNNAMED : name;
}

QString FolderImportDialog::name_of(int row) const { return m_tree->topLevelItem(row)->text(NAME); }

void FolderImportDialog::refresh()
{
    m_filling = true;
    QSet<QString> new_names;
    qsizetype addresses = 0;
    for (int g = 0; g < m_groups.size(); ++g) {
        QTreeWidgetItem* row = m_tree->topLevelItem(g);
        const QString name = target_name(g);
        QString target;
        if (name.isEmpty()) {
            row->setText(NAME, m_loose ? m_names.value(*m_loose) : QString());
            target = QStringLiteral("选中的分类");
        } else {
            row->setText(NAME, name);
            const auto existing = m_by_name.constFind(name);
            if (existing == m_by_name.constEnd()) {
                target = QStringLiteral("新建分类");
                if (row->checkState(NAME) == Qt::Checked)
                    new_names.insert(name);
            } else {
                const int kind = m_kinds.value(*existing);
                target = kind == KIND_NORMAL ? QStringLiteral("已有分类")
                                             : QStringLiteral("已有%1（需输入密码）").arg(kind_name(kind));
            }
        }
        row->setText(TARGET, target);
        if (row->checkState(NAME) == Qt::Checked)
            addresses += m_groups.at(g).items.size();
    }
    m_summary->setText(QStringLiteral("将导入 %1 个网址，新建 %2 个分类。").arg(addresses).arg(new_names.size()));
    m_filling = false;
}

void FolderImportDialog::accept()
{
    QList<bool> chosen;
    QStringList names;
    QSet<QString> new_names;
    for (int g = 0; g < m_groups.size(); ++g) {
        chosen << (m_tree->topLevelItem(g)->checkState(NAME) == Qt::Checked);
        names << target_name(g);
        if (chosen.last() && !names.last().isEmpty() && !m_by_name.contains(names.last()))
            new_names.insert(names.last());
    }
    if (!chosen.contains(true)) {
        message_box::information(this, QStringLiteral("提示"), QStringLiteral("请至少勾选一个文件夹。"));
        return;
    }
    if (new_names.size() > NEW_CATEGORIES_WITHOUT_ASKING &&
        message_box::question(this, QStringLiteral("新建分类"),
                              QStringLiteral("将新建 %1 个分类。\n\n确定要继续吗？").arg(new_names.size())) !=
            QMessageBox::Yes)
        return;

    // A locked or hidden category takes addresses only from whoever knows its password.
    QHash<qint64, bool> opened;
    int skipped = 0;
    for (int g = 0; g < m_groups.size(); ++g) {
        if (!chosen.at(g))
            continue;
        const std::optional<qint64> id = names.at(g).isEmpty() ? m_loose : std::optional<qint64>(m_by_name.value(names.at(g), 0));
        if (!id || !*id || m_kinds.value(*id) == KIND_NORMAL)
            continue;
        if (!opened.contains(*id)) {
            const PasswordAnswer answer = ask_category_password(this, m_db, *id);
            const bool right = answer == PasswordAnswer::Granted;
            if (answer == PasswordAnswer::Refused)
                message_box::warning(this, QStringLiteral("密码错误"),
                                     QStringLiteral("密码错误，不导入到「%1」。").arg(m_names.value(*id)));
            opened.insert(*id, right);
        }
        if (!opened.value(*id)) {
            chosen[g] = false;
            ++skipped;
            m_filling = true;
            m_tree->topLevelItem(g)->setCheckState(NAME, Qt::Unchecked);
            m_filling = false;
        }
    }
    if (!chosen.contains(true)) {
        refresh();
        message_box::information(this, QStringLiteral("提示"), QStringLiteral("没有可导入的文件夹。"));
        return;
    }
    m_skipped = skipped;
    const qint64 loose = m_loose.value_or(0);
    run_off_gui_thread([&]() { m_plan = plan_by_folder(m_items, m_groups, chosen, names, m_by_name, loose); });
    m_hidden_targets.clear();
    for (int t = 0; t < m_plan.targets.size(); ++t) {
        const qint64 id = m_plan.targets.at(t).category_id;
        if (id && m_kinds.value(id) == KIND_HIDDEN)
            m_hidden_targets.insert(t);
    }
    QDialog::accept();
}

} // namespace linkory
