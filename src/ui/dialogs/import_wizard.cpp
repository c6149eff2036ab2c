#include "ui/dialogs/import_wizard.h"

#include "core/browsers/browser_stores.h"
#include "core/imports/bookmark_files.h"
#include "core/shell/address.h"
#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/store/category_entries.h"
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/folder_import_dialog.h"
#include "ui/dialogs/import_run.h"
#include "ui/shell/arrow_combo_box.h"
#include "ui/shell/guard.h"
#include "ui/shell/message_box.h"
#include "ui/shell/modal.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QGuiApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

namespace linkory {

namespace {

// Reads a source on a worker thread (a big file takes seconds) while the event
// loop runs; the wizard takes no input meanwhile. A failure is thrown here;
// `scripts` gets how many script addresses the reader refused.
template <typename Read>
QList<BookmarkItem> read_off_thread(QWidget* wizard, int& scripts, Read read)
{
    std::optional<QList<BookmarkItem>> items;
    std::exception_ptr failure;
    wizard->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    run_off_gui_thread([&]() {
        const ScriptAddressTally tally; // counts on the thread that reads
        try {
            items = read();
            scripts = tally.count();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    QGuiApplication::restoreOverrideCursor();
    wizard->setEnabled(true);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*items);
}

} // namespace

ImportWizard::ImportWizard(Database& db, const QList<Browser>& browsers, QWidget* parent) : QDialog(parent), m_db(db)
{
    for (const Browser& browser : browsers) {
        if (!browser.bookmark_file.isEmpty())
            m_browsers.append(browser);
    }
    setWindowTitle(QStringLiteral("导入网址"));
    setFixedWidth(560);
    resize(560, 520);
    prepare_dialog(this);
    auto* layout = new QVBoxLayout(this);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    // Page 0: the source.
    auto* source = new QWidget(m_pages);
    auto* source_layout = new QVBoxLayout(source);
    source_layout->addWidget(new QLabel(QStringLiteral("请选择导入来源："), source));
    m_browser_radio = new QRadioButton(QStringLiteral("从浏览器收藏夹导入"), source);
    m_browser_radio->setChecked(true);
    source_layout->addWidget(m_browser_radio);
    m_browser_box = new ArrowComboBox(source);
    for (const Browser& browser : m_browsers)
        m_browser_box->addItem(browser.name, QVariant::fromValue(m_browsers.indexOf(browser)));
    // Firefox's own daily backup, for when its database is locked or incomplete.
    for (const Browser& browser : m_browsers) {
        if (browser.kind != QLatin1String("firefox"))
            continue;
        const QString backup = newest_firefox_backup(browser.bookmark_file);
        if (backup.isEmpty())
            continue;
        m_backups.append(backup);
        m_browser_box->addItem(QStringLiteral("%1（自动备份 %2）")
                                   .arg(browser.name, QFileInfo(backup).lastModified().toString(QStringLiteral("yyyy-MM-dd"))),
                               QVariant::fromValue(-static_cast<int>(m_backups.size())));
    }
    if (m_browsers.isEmpty()) {
        m_browser_box->addItem(QStringLiteral("（未检测到可读取的浏览器）"));
        m_browser_box->setEnabled(false);
        m_browser_radio->setEnabled(false);
    }
    source_layout->addWidget(m_browser_box);
    m_file_radio = new QRadioButton(QStringLiteral("从文件导入（HTML / JSON / TXT 书签）"), source);
    // A source that cannot be chosen is not the chosen one.
    if (m_browsers.isEmpty())
        m_file_radio->setChecked(true);
    source_layout->addWidget(m_file_radio);
    auto* group = new QButtonGroup(this);
    group->addButton(m_browser_radio);
    group->addButton(m_file_radio);
    auto* file_row = new QHBoxLayout();
    auto* choose = new QPushButton(QStringLiteral("选择文件…"), source);
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, guarded(this, &ImportWizard::_choose_file));
    file_row->addWidget(choose);
    m_file_label = muted_label(QStringLiteral("未选择文件"), source);
    m_file_label->setTextFormat(Qt::PlainText);
    file_row->addWidget(m_file_label, 1);
    source_layout->addLayout(file_row);
    source_layout->addStretch(1);
    auto* source_buttons = new QHBoxLayout();
    source_buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), source);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* next = new QPushButton(QStringLiteral("下一步"), source);
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, guarded(this, [this]() { _start(); }));
    source_buttons->addWidget(cancel);
    source_buttons->addWidget(next);
    source_layout->addLayout(source_buttons);
    m_pages->addWidget(source);

    // Page 1: one address at a time.
    auto* items = new QWidget(m_pages);
    auto* items_layout = new QVBoxLayout(items);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    m_progress = muted_label(QStringLiteral("第 1 / 1 条"), items);
    m_progress->setWordWrap(false);
    top->addWidget(m_progress);
    auto* tip = new QLabel(QStringLiteral("如果网址不对，也许是云数据不能获取，可以在浏览器备份/导出网址，在系统导入。"), items);
    tip->setObjectName(QStringLiteral("tip"));
    tip->setWordWrap(true);
    top->addWidget(tip, 1);
    items_layout->addLayout(top);
    m_title = new QLabel(items);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setWordWrap(true);
    // A title or address from a file is shown as it is, never as rich text.
    m_title->setTextFormat(Qt::PlainText);
    items_layout->addWidget(m_title);
    m_url = new QLabel(items);
    m_url->setObjectName(QStringLiteral("url"));
    m_url->setWordWrap(true);
    m_url->setTextFormat(Qt::PlainText);
    m_url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    items_layout->addWidget(m_url);
    items_layout->addWidget(new QLabel(QStringLiteral("导入到哪个分类："), items));
    m_categories = new QListWidget(items);
    m_categories->setMaximumHeight(220);
    // Thousands of categories: the list measures one row, not each.
    m_categories->setUniformItemSizes(true);
    items_layout->addWidget(m_categories, 1);
    m_rest = new QCheckBox(QStringLiteral("把剩余全部网址都导入到选中分类（不再逐条询问）"), items);
    items_layout->addWidget(m_rest);
    m_status = muted_label(QString(), items);
    items_layout->addWidget(m_status);
    auto* item_buttons = new QHBoxLayout();
    auto* create = new QPushButton(QStringLiteral("新建分类"), items);
    create->setAutoDefault(false);
    connect(create, &QPushButton::clicked, this, guarded(this, &ImportWizard::_new_category));
    item_buttons->addWidget(create);
    item_buttons->addStretch(1);
    auto* by_folder = new QPushButton(QStringLiteral("按文件夹导入全部"), items);
    by_folder->setAutoDefault(false);
    by_folder->setToolTip(QStringLiteral("先列出剩余网址所在的文件夹，确认后按文件夹导入同名分类（没有就新建）；不在文件夹里的导入选中分类"));
    connect(by_folder, &QPushButton::clicked, this, guarded(this, &ImportWizard::_import_by_folder));
    item_buttons->addWidget(by_folder);
    auto* skip = new QPushButton(QStringLiteral("跳过此条"), items);
    skip->setAutoDefault(false);
    connect(skip, &QPushButton::clicked, this, &ImportWizard::_skip_current);
    auto* import = new QPushButton(QStringLiteral("导入到此分类"), items);
    connect(import, &QPushButton::clicked, this, guarded(this, &ImportWizard::_import_current));
    item_buttons->addWidget(skip);
    item_buttons->addWidget(import);
    items_layout->addLayout(item_buttons);
    m_pages->addWidget(items);
    // The default button of the page that shows.
    connect(m_pages, &QStackedWidget::currentChanged, this, [next, import](int page) {
        next->setDefault(page == 0);
        import->setDefault(page == 1);
    });
}

void ImportWizard::_choose_file()
{
    const QString path =
        modal::open_file_name(this, QStringLiteral("选择书签文件"), QDir::currentPath(), FILE_FILTER);
    if (path.isEmpty())
        return;
    m_file_path = path;
    m_file_label->setText(path);
    m_file_radio->setChecked(true);
}

bool ImportWizard::_start()
{
    QList<BookmarkItem> items;
    int scripts = 0;
    try {
        if (m_browser_radio->isChecked()) {
            const QVariant carried = m_browser_box->currentData();
            if (!carried.isValid()) {
                message_box::warning(this, QStringLiteral("提示"), QStringLiteral("没有可用的浏览器收藏夹。"));
                return false;
            }
            const int source = carried.toInt();
            if (source < 0)
                items = read_off_thread(this, scripts, [path = m_backups.at(-source - 1)]() { return load_from_file(path); });
            else
                items = read_off_thread(this, scripts, [browser = m_browsers.at(source)]() { return read_bookmarks(browser); });
        } else {
            if (m_file_path.isEmpty()) {
                message_box::warning(this, QStringLiteral("提示"), QStringLiteral("请先选择要导入的文件。"));
                return false;
            }
            items = read_off_thread(this, scripts, [path = m_file_path]() { return load_from_file(path); });
        }
    } catch (const MessageError& error) {
        message_box::warning(this, QStringLiteral("读取失败"), QStringLiteral("无法读取收藏夹数据：\n") + error.message());
        return false;
    } catch (const std::exception& error) {
        message_box::warning(this, QStringLiteral("读取失败"),
                             QStringLiteral("无法读取收藏夹数据：\n") + QString::fromUtf8(error.what()));
        return false;
    }
    if (items.isEmpty()) {
        QString text = QStringLiteral("没有读到可导入的网址。");
        if (scripts > 0)
            text += QLatin1Char('\n') + script_addresses_skipped(scripts) + QStringLiteral("。");
        message_box::information(this, QStringLiteral("提示"), text);
        return false;
    }
    m_items = std::move(items);
    m_scripts = scripts;
    m_index = 0;
    m_imported = 0;
    m_duplicates = DuplicatePolicy::ask;
    m_pages->setCurrentIndex(1);
    _fill_categories();
    show_current();
    return true;
}

void ImportWizard::_fill_categories(std::optional<qint64> select)
{
    if (!select)
        select = selected_category();
    m_categories->clear();
    for (const CategoryEntry& category : list_category_entries(m_db)) {
        auto* item = new QListWidgetItem();
        item->setData(Qt::UserRole, category.id);
        item->setData(NAME_ROLE, category.name);
        item->setData(COUNT_ROLE, category.bookmark_count);
        label_category(item);
        m_categories->addItem(item);
    }
    if ((!select || !select_category(*select)) && m_categories->count() > 0)
        m_categories->setCurrentRow(0);
}

void ImportWizard::label_category(QListWidgetItem* item)
{
    item->setText(QStringLiteral("%1（%2）").arg(item->data(NAME_ROLE).toString()).arg(item->data(COUNT_ROLE).toLongLong()));
}

bool ImportWizard::select_category(qint64 category_id)
{
    for (int i = 0; i < m_categories->count(); ++i) {
        if (m_categories->item(i)->data(Qt::UserRole).toLongLong() == category_id) {
            m_categories->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

std::optional<qint64> ImportWizard::selected_category() const
{
    const QListWidgetItem* item = m_categories->currentItem();
    if (!item || !item->isSelected())
        return std::nullopt;
    return item->data(Qt::UserRole).toLongLong();
}

void ImportWizard::show_current()
{
    if (m_index >= m_items.size()) {
        finish();
        return;
    }
    const BookmarkItem& item = m_items.at(m_index);
    m_progress->setText(QStringLiteral("第 %1 / %2 条").arg(m_index + 1).arg(m_items.size()));
    m_title->setText(item.title.isEmpty() ? item.url : item.title);
    m_url->setText(item.url);
    QString status = QStringLiteral("已导入 %1 条").arg(m_imported);
    if (!item.folder.isEmpty())
        status += QStringLiteral("    文件夹：") + item.folder;
    m_status->setText(status);
}

bool ImportWizard::add(const BookmarkItem& item, qint64 category)
{
    if (!_duplicate_allows(item.url))
        return false;
    m_db.add_bookmark(category, item.title, item.url, true);
    ++m_imported;
    // The count beside the category follows each address imported.
    for (int i = 0; i < m_categories->count(); ++i) {
        QListWidgetItem* row = m_categories->item(i);
        if (row->data(Qt::UserRole).toLongLong() == category) {
            row->setData(COUNT_ROLE, row->data(COUNT_ROLE).toLongLong() + 1);
            label_category(row);
            break;
        }
    }
    return true;
}

void ImportWizard::_import_current()
{
    const std::optional<qint64> category = selected_category();
    if (!category) {
        message_box::information(this, QStringLiteral("提示"), QStringLiteral("请先在下面选择一个分类。"));
        return;
    }
    if (m_rest->isChecked()) {
        _import_rest();
        return;
    }
    if (m_index < m_items.size())
        add(m_items.at(m_index), *category);
    advance();
}

void ImportWizard::_skip_current() { advance(); }

void ImportWizard::_import_rest()
{
    const std::optional<qint64> category = selected_category();
    if (!category)
        return;
    ImportPlan plan;
    run_off_gui_thread([&]() { plan = plan_into(m_items, m_index, *category); });
    BulkImport import(m_db, std::move(plan), m_duplicates);
    if (!run_bulk(import))
        return;
    m_imported += import.added();
    finish();
}

bool ImportWizard::run_bulk(BulkImport& import)
{
    import.set_step_limit(m_step_limit);
    const BulkImport::State state = run_import(this, import);
    m_duplicates = import.duplicate_policy();
    if (state == BulkImport::State::done)
        return true;
    if (state == BulkImport::State::failed)
        message_box::warning(this, QStringLiteral("导入失败"),
                             QStringLiteral("导入失败，收藏已恢复到导入前的样子：\n") + import.error());
    else
        message_box::information(this, QStringLiteral("导入已取消"), QStringLiteral("导入已取消，没有导入任何网址。"));
    return false;
}

void ImportWizard::_import_by_folder()
{
    const std::optional<qint64> selected = selected_category();
    const auto loose = std::find_if(m_items.cbegin() + std::min<qsizetype>(m_index, m_items.size()), m_items.cend(),
                                    [](const BookmarkItem& item) { return item.path.isEmpty(); });
    if (!selected && loose != m_items.cend()) {
        message_box::information(this, QStringLiteral("提示"), QStringLiteral("请先在下面选择一个分类。"));
        return;
    }
    FolderImportDialog preview(m_db, m_items, m_index, selected, this);
    if (modal::exec(preview) != QDialog::Accepted)
        return;
    BulkImport import(m_db, preview.plan(), m_duplicates);
    if (!run_bulk(import))
        return;
    m_imported += import.added();
    int hidden = 0;
    for (const int target : preview.hidden_targets())
        hidden += import.added_to(target);
    QString text = QStringLiteral("本次共导入 %1 个网址，新建 %2 个分类。").arg(m_imported).arg(import.created());
    if (hidden > 0)
        text += QStringLiteral("\n其中 %1 个导入了隐藏分类，输入密码后才显示。").arg(hidden);
    if (preview.skipped_folders() > 0)
        text += QStringLiteral("\n%1 个文件夹因没有输入正确的密码而跳过。").arg(preview.skipped_folders());
    finish(text);
}

void ImportWizard::advance()
{
    ++m_index;
    show_current();
}

bool ImportWizard::_duplicate_allows(const QString& url)
{
    // Each address is stored the moment it is imported, so the store itself
    // knows the ones this run added.
    DuplicateFilter filter(m_db, m_duplicates);
    bool allowed = false;
    switch (filter.check(url)) {
    case DuplicateFilter::Verdict::add:
        allowed = true;
        break;
    case DuplicateFilter::Verdict::skip:
        break;
    case DuplicateFilter::Verdict::ask:
        allowed = filter.answer(url, ask_duplicate(this, url));
        break;
    }
    m_duplicates = filter.policy();
    return allowed;
}

void ImportWizard::_new_category()
{
    if (const std::optional<NewCategory> created = create_category_by_dialog(this, m_db))
        _fill_categories(created->id);
}

void ImportWizard::finish(const QString& text)
{
    m_index = static_cast<int>(m_items.size());
    QString said = text.isEmpty() ? QStringLiteral("本次共导入 %1 个网址。").arg(m_imported) : text;
    if (m_scripts > 0)
        said += script_addresses_skipped(m_scripts) + QStringLiteral("。");
    message_box::information(this, QStringLiteral("导入完成"), said);
    Q_EMIT finished_import(m_imported);
    accept();
}

} // namespace linkory
