/*
 * Searches the store for bookmarks that point to the same page, lists them in groups and merges
 * the groups the user ticks. Each search runs on a pool thread with its own TidyControl, which
 * carries progress and the cancel flag between the threads. on_done() then fills the tree or says
 * why there is nothing to show. The tree holds the user's choice: merge() reads ids and ticks from
 * it, writes to the store and starts a new search. m_control is set while a search counts as under
 * way, and a result that belongs to another control is dropped.
 */
#include "ui/dialogs/tidy_dialog_same_page.h"

#include "core/shell/background.h"
#include "core/shell/log.h"
#include "core/shell/outside_input.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "ui/dialogs/dialogs.h"
#include "ui/shell/guard.h"
#include "ui/shell/literal_text.h"
#include "ui/shell/message_box.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace linkory {

namespace {

// How often the bar polls the search's counters. The worker does not signal the tab for each step.
constexpr int PROGRESS_MS = 100;
// Each bookmark row carries its id under this role in the TITLE cell, where merge() reads it back.
// Group rows carry none.
constexpr int ID_ROLE = Qt::UserRole;
// COLUMNS comes last so that it equals the number of columns, here 5. A new column goes before it
// and needs a header label in the same position.
enum Column { TITLE, CATEGORY, ADDRESS, ADDED, OPENED, COLUMNS };

// User text in a cell: shown as typed, with nothing that reorders or hides it.
QString cell(const QString& text) { return clean_outside_name(text); }

} // namespace

// Travels from the pool thread to on_done(). A non-empty error wins over groups; an empty list in
// groups is a successful search that found nothing.
struct SamePageTab::Outcome {
    std::optional<QList<SamePageGroup>> groups; // none: cancelled or failed
    QString error;
};

SamePageTab::SamePageTab(Database& db, const CategoryUnlocks& unlocks, QWidget* parent)
    : QWidget(parent), m_db(db), m_unlocks(unlocks)
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    m_status = new QLabel(this);
    // Plain text, because on_done() puts error messages here that may contain characters a label
    // would otherwise read as markup.
    m_status->setTextFormat(Qt::PlainText);
    top->addWidget(m_status, 1);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(200);
    m_progress->hide();
    top->addWidget(m_progress);
    m_find = new QPushButton(QStringLiteral("重新查找"), this);
    // Push buttons in a QDialog are auto-default, so without this Enter could start a search. The
    // same goes for 取消 and 合并 below.
    m_find->setAutoDefault(false);
    connect(m_find, &QPushButton::clicked, this, guarded(this, &SamePageTab::start));
    top->addWidget(m_find);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setAutoDefault(false);
    m_cancel->setEnabled(false);
    connect(m_cancel, &QPushButton::clicked, this, &SamePageTab::cancel);
    top->addWidget(m_cancel);
    layout->addLayout(top);

    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(COLUMNS);
    m_tree->setHeaderLabels({QStringLiteral("保留 / 标题"), QStringLiteral("分类"), QStringLiteral("网址"),
                             QStringLiteral("添加日期"), QStringLiteral("最近打开")});
    // Lets the view measure one row instead of all of them, which matters with long lists. It
    // holds as long as every row has the same height.
    m_tree->setUniformRowHeights(true);
    // Cutting the middle keeps both the host and the end of a long address visible.
    m_tree->setTextElideMode(Qt::ElideMiddle);
    // The address takes what the others leave; the dates are as wide as they are.
    QHeaderView* header = m_tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(ADDRESS, QHeaderView::Stretch);
    header->setSectionResizeMode(ADDED, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(OPENED, QHeaderView::ResizeToContents);
    header->setMinimumSectionSize(60);
    m_tree->setColumnWidth(TITLE, 180);
    m_tree->setColumnWidth(CATEGORY, 80);
    layout->addWidget(m_tree, 1);

    layout->addWidget(muted_label(QStringLiteral("勾选每组要保留的网址，按「合并」后未勾选的会被删除；保留的网址继承组里最早的添加日期、"
                                                 "最近的打开时间和常用网址位置。「同一网页」默认保留最早添加的一个；"
                                                 "「相似网页」只差跟踪参数或 www.，默认不勾选，不勾选的组不会改动。"),
                                  this));
    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    m_merge = new QPushButton(QStringLiteral("合并"), this);
    m_merge->setAutoDefault(false);
    m_merge->setEnabled(false);
    connect(m_merge, &QPushButton::clicked, this, guarded(this, &SamePageTab::merge));
    bottom->addWidget(m_merge);
    layout->addLayout(bottom);

    m_progress_timer = new QTimer(this);
    m_progress_timer->setInterval(PROGRESS_MS);
    connect(m_progress_timer, &QTimer::timeout, this, &SamePageTab::update_progress);
    // An unlock can run out while the tab is open, so the rows shown must not outlive it.
    connect(&m_unlocks, &CategoryUnlocks::expired, this, guarded(this, &SamePageTab::on_expired));
}

SamePageTab::~SamePageTab()
{
    // The search stops soon; its result is never delivered to a gone tab.
    if (m_control)
        m_control->cancel = true;
}

// Call it after the tree has its final content: 合并 is enabled from the row count at this moment.
// start() clears the tree first, so after a cancelled or failed search the count is 0 and the
// button stays off.
void SamePageTab::set_running(bool running)
{
    m_find->setEnabled(!running);
    m_cancel->setEnabled(running);
    m_merge->setEnabled(!running && m_tree->topLevelItemCount() > 0);
    m_progress->setVisible(running);
    if (running)
        m_progress_timer->start();
    else
        m_progress_timer->stop();
}

void SamePageTab::start()
{
    if (m_control)
        return;
    // What the user may see is taken here, where the unlocks live; the search reads it only.
    const TidyAccess access = tidy_access(m_db, [this](qint64 id) { return m_unlocks.is_unlocked(id); });
    // Shared by the tab and the worker's lambda, so the worker can still read the cancel flag
    // after the tab is gone or has moved on to another search.
    auto control = std::make_shared<TidyControl>();
    // Set before the worker starts, so the hook is not changed while the search's thread may call
    // it.
    control->progress = m_hook;
    m_control = control;
    m_tree->clear();
    m_shown_categories.clear();
    // A range of 0 to 0 makes Qt show a busy bar, until update_progress() learns a total.
    m_progress->setRange(0, 0);
    m_status->setText(QStringLiteral("正在查找重复的网址…"));
    set_running(true);
    // The worker gets the path and not m_db, so the tab's Database object stays on its own thread.
    const QString path = m_db.path();
    run_in_background(
        this,
        [control, access, path]() {
            Outcome outcome;
            try {
                outcome.groups = find_same_pages(path, access, control.get());
            } catch (const std::exception& error) {
                // The exception is turned into text here, so it does not leave the worker's
                // function; on_done() logs and shows it.
                outcome.error = QString::fromUtf8(error.what());
            }
            return outcome;
        },
        [this, control](const Outcome& outcome) {
            // on_expired() may have dropped this search and started another. The old result was
            // gathered with access that has since ended, so it must not reach the tree.
            if (m_control != control)
                return;
            run_guarded(this, [this, &outcome]() { on_done(outcome); });
        });
}

// Only asks the search to stop. m_control stays set, so running() remains true and start() does
// nothing until the worker's result arrives in on_done().
void SamePageTab::cancel()
{
    if (!m_control)
        return;
    m_control->cancel = true;
    m_cancel->setEnabled(false);
    m_status->setText(QStringLiteral("正在取消…"));
}

void SamePageTab::update_progress()
{
    if (!m_control)
        return;
    // Until the worker has set a total the busy bar stays as it is.
    const int total = m_control->total;
    if (total > 0) {
        m_progress->setRange(0, total);
        m_progress->setValue(m_control->done);
    }
}

void SamePageTab::on_done(const Outcome& outcome)
{
    // Read before the reset below. A cancel that came after the search finished but before its
    // result arrived still counts, so complete groups are then not shown.
    const bool cancelled = m_control && m_control->cancel;
    m_control.reset();
    if (!outcome.error.isEmpty()) {
        log::warning(QStringLiteral("same-page search failed: %1").arg(outcome.error));
        m_status->setText(QStringLiteral("无法读取网址：%1").arg(outcome.error));
    } else if (cancelled || !outcome.groups) {
        m_status->setText(QStringLiteral("已取消"));
        m_note.clear();
    } else {
        show_groups(*outcome.groups);
    }
    set_running(false);
    // Emitted last, when m_control is empty and the buttons are set, so a slot may call start()
    // again at once.
    Q_EMIT search_finished();
}

void SamePageTab::show_groups(const QList<SamePageGroup>& groups)
{
    m_tree->setUpdatesEnabled(false);
    int same = 0;
    int similar = 0;
    QList<QTreeWidgetItem*> items;
    items.reserve(groups.size());
    for (const SamePageGroup& group : groups) {
        const bool strict = group.kind == SamePageGroup::Kind::same;
        (strict ? same : similar) += 1;
        auto* top = new QTreeWidgetItem();
        top->setText(TITLE, strict ? QStringLiteral("同一网页（%1 个）").arg(group.bookmarks.size())
                                   : QStringLiteral("相似网页：只差跟踪参数或 www.（%1 个）").arg(group.bookmarks.size()));
        // No checkbox and no selection on the group row: the decision is made on its bookmarks.
        top->setFlags(Qt::ItemIsEnabled);
        for (qsizetype i = 0; i < group.bookmarks.size(); ++i) {
            const TidyBookmark& bookmark = group.bookmarks.at(i);
            auto* item = new QTreeWidgetItem(top);
            item->setText(TITLE, cell(bookmark.title));
            item->setText(CATEGORY, cell(bookmark.category));
            item->setText(ADDRESS, cell(bookmark.url));
            item->setToolTip(ADDRESS, plain_tooltip(cell(bookmark.url)));
            // The day in the column, the moment in its tip.
            item->setText(ADDED, bookmark.added.left(10));
            item->setToolTip(ADDED, bookmark.added);
            item->setText(OPENED, bookmark.last_opened.isEmpty() ? QStringLiteral("从未") : bookmark.last_opened.left(10));
            item->setToolTip(OPENED, bookmark.last_opened);
            item->setData(TITLE, ID_ROLE, bookmark.id);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // The oldest (listed first) is kept by default, in a group of the same page only.
            item->setCheckState(TITLE, strict && i == 0 ? Qt::Checked : Qt::Unchecked);
            // Remembered so that on_expired() can tell whether a category that locks again has
            // rows on show.
            m_shown_categories.insert(bookmark.category_id);
        }
        items.append(top);
    }
    m_tree->addTopLevelItems(items);
    for (QTreeWidgetItem* top : items)
        top->setFirstColumnSpanned(true); // only once it is in the tree
    m_tree->expandAll();
    m_tree->setUpdatesEnabled(true);
    const QString found = groups.isEmpty() ? QStringLiteral("没有找到重复的网址")
                                           : QStringLiteral("找到 %1 组同一网页、%2 组相似网页").arg(same).arg(similar);
    // What the last merge did stays in view beside what was found after it.
    m_status->setText(m_note.isEmpty() ? found : m_note + QLatin1Char(' ') + found);
    m_note.clear();
}

void SamePageTab::merge()
{
    // Example: a group of three with the first ticked gives keep 1 and remove 2, so removing grows
    // by 2. With all three ticked there is nothing to remove, and the group is left out like one
    // with no tick.
    QList<MergeChoice> choices;
    int removing = 0;
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* top = m_tree->topLevelItem(g);
        MergeChoice choice;
        for (int i = 0; i < top->childCount(); ++i) {
            const QTreeWidgetItem* item = top->child(i);
            const qint64 id = item->data(TITLE, ID_ROLE).toLongLong();
            (item->checkState(TITLE) == Qt::Checked ? choice.keep : choice.remove).append(id);
        }
        // A group with nothing ticked is one the user did not decide on.
        if (choice.keep.isEmpty() || choice.remove.isEmpty())
            continue;
        removing += static_cast<int>(choice.remove.size());
        choices.append(choice);
    }
    if (choices.isEmpty()) {
        message_box::information(this, QStringLiteral("整理书签"),
                                 QStringLiteral("没有要合并的组：每组勾选要保留的网址，未勾选的才会被删除。"));
        return;
    }
    const auto answer = message_box::question(
        this, QStringLiteral("整理书签"),
        QStringLiteral("合并 %1 组，删除其中未勾选的 %2 个网址？").arg(choices.size()).arg(removing));
    if (answer != QMessageBox::Yes)
        return;
    // Asked again now: a category may have been locked since the search.
    const TidyAccess access = tidy_access(m_db, [this](qint64 id) { return m_unlocks.is_unlocked(id); });
    // The choices are ids copied from the tree before the question, so the merge does not depend
    // on what the tree shows by now. Groups it could not change come back in skipped.
    const MergeResult result = merge_bookmarks(m_db, choices, access);
    log::info(QStringLiteral("same pages merged: %1 groups, %2 bookmarks removed, %3 left alone")
                  .arg(result.groups)
                  .arg(result.removed)
                  .arg(result.skipped));
    if (result.removed > 0)
        Q_EMIT data_changed();
    // Set before start(), because show_groups() puts it in front of the new result; the status
    // text would otherwise be overwritten by the search.
    m_note = QStringLiteral("已合并 %1 组，删除了 %2 个网址。").arg(result.groups).arg(result.removed);
    start();
    QString text = QStringLiteral("已合并 %1 组，删除了 %2 个网址。").arg(result.groups).arg(result.removed);
    if (result.skipped > 0)
        text += QStringLiteral("\n有 %1 组没有改动：其中的网址已被删除或所在分类已重新锁定。").arg(result.skipped);
    if (result.skipped > 0)
        message_box::information(this, QStringLiteral("整理书签"), text);
}

void SamePageTab::on_expired(const QList<qint64>& category_ids)
{
    // What was open may show no more: the groups are found again without it.
    for (const qint64 id : category_ids) {
        // A running search restarts for any expired category, shown or not, since the access it
        // was given may still include that one. One restart covers the whole list, hence the
        // return.
        if (m_shown_categories.contains(id) || m_control) {
            if (m_control) {
                m_control->cancel = true;
                // Dropping the control at once lets start() go ahead without waiting for the old
                // worker, whose late result then fails the comparison in start().
                m_control.reset();
                set_running(false);
            }
            start();
            return;
        }
    }
}

} // namespace linkory
