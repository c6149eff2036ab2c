/*
 * Shows stored bookmarks in a sortable table with their last link-check result, runs new checks,
 * and moves, deletes or re-addresses the ticked ones. reload() builds the entries from the store
 * and puts them in the model, which the view reads through a filtering and sorting proxy.
 * start_check() turns entries into jobs for the checker; its outcomes update the model and also
 * queue in m_pending, which is written in batches. Ticks live in the model, so the actions collect
 * them there, write the queue, change the store, then reload and emit store_changed.
 */
#include "ui/dialogs/link_check_tab.h"

#include "core/shell/outside_input.h"
#include "core/store/category_entries.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "core/store/snapshots.h"
#include "ui/dialogs/category_list.h"
#include "ui/shell/guard.h"
#include "ui/shell/literal_text.h"
#include "ui/shell/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace linkory {

namespace {

constexpr int PROBLEM_ROLE = Qt::UserRole + 1; // "1" for what wants a decision
// Gives the proxy raw numbers for the result, status and time columns, so they don't sort as
// displayed text.
constexpr int SORT_ROLE = Qt::UserRole + 2;
// Results are written in small transactions while the check runs, so a cancel keeps them.
constexpr int SAVE_EVERY = 50;
constexpr int SNAPSHOT_ABOVE = 20;
constexpr int SNAPSHOTS_BEFORE_TIDY_KEPT = 3;

// The copies before big deletions are named by their time: the newest few stay.
void prune_tidy_snapshots(const QString& dir)
{
    // The names carry a fixed-width yyyyMMdd-HHmmss stamp, so reversed name order is newest first.
    const QStringList names =
        QDir(dir).entryList({QStringLiteral("before-tidy-*.db")}, QDir::Files, QDir::Name | QDir::Reversed);
    // Indexes 0 to 2 stay. With five copies, the ones at indexes 3 and 4, the two oldest, are
    // removed.
    for (qsizetype i = SNAPSHOTS_BEFORE_TIDY_KEPT; i < names.size(); ++i)
        QFile::remove(QDir(dir).filePath(names.at(i)));
}

// A bookmark without a record is no problem, and neither is a result outside these three, so the
// "problems only" filter hides both.
bool is_problem(const std::optional<LinkCheckRecord>& record)
{
    return record && (record->result == LinkResult::redirected || record->result == LinkResult::suspect ||
                      record->result == LinkResult::dead);
}

QString time_text(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

LinkCheckModel::LinkCheckModel(QObject* parent) : QAbstractTableModel(parent) {}

void LinkCheckModel::reset(QList<Entry> entries)
{
    // Views drop their indexes on a reset, so the entries and the id lookup have to change
    // together between the begin and end calls.
    beginResetModel();
    m_entries = std::move(entries);
    m_rows.clear();
    for (int i = 0; i < m_entries.size(); ++i)
        m_rows.insert(m_entries.at(i).target.bookmark_id, i);
    endResetModel();
}

// Finds the row through the bookmark id, because the checker knows ids and not rows.
void LinkCheckModel::set_outcome(const LinkOutcome& outcome)
{
    const auto it = m_rows.constFind(outcome.record.bookmark_id);
    // A reload during a check can take a bookmark out of the list. Its outcome is then dropped
    // here, while on_checked() still queues the record for saving.
    if (it == m_rows.constEnd())
        return;
    Entry& entry = m_entries[*it];
    entry.record = outcome.record;
    entry.reason = outcome.reason;
    // Covers the adjoining columns from result to time, which also takes in the status code and
    // final address. The signal makes update_buttons() run as well.
    Q_EMIT dataChanged(index(*it, result), index(*it, time));
}

void LinkCheckModel::set_ticked(int row, bool ticked)
{
    // An unchanged tick returns early, so ticking all rows emits a signal only for those that
    // really change.
    if (row < 0 || row >= m_entries.size() || m_entries.at(row).ticked == ticked)
        return;
    m_entries[row].ticked = ticked;
    Q_EMIT dataChanged(index(row, title), index(row, title), {Qt::CheckStateRole});
}

// A valid parent has no rows: the table is flat, and the tree view would otherwise look for
// children under each bookmark.
int LinkCheckModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

int LinkCheckModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count; }

QVariant LinkCheckModel::data(const QModelIndex& index, int role) const
{
    // An index past the end yields an empty value instead of reading outside the list.
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry& entry = m_entries.at(index.row());
    const std::optional<LinkCheckRecord>& record = entry.record;
    if (role == Qt::CheckStateRole && index.column() == title)
        return entry.ticked ? Qt::Checked : Qt::Unchecked;
    // Answered for any column, so the proxy's filter works whichever column it looks at.
    if (role == PROBLEM_ROLE)
        return is_problem(record) ? QStringLiteral("1") : QStringLiteral("0");
    if (role == SORT_ROLE) {
        // Rows never checked sort as -1, or 0 for the time. Results sort by their enum value and
        // not by their translated text.
        switch (index.column()) {
        case result:
            return record ? static_cast<int>(record->result) : -1;
        case status:
            return record ? record->status : -1;
        case time:
            return record ? record->checked_at : 0;
        default:
            break;
        }
        // The text columns have no separate sort value and sort by what they display.
        return data(index, Qt::DisplayRole);
    }
    if (role == Qt::ToolTipRole) {
        // Tool tips guess markup from the text: a title such as "<b>…" stays as typed.
        if (index.column() == result && record && !entry.reason.isEmpty())
            return plain_tooltip(entry.reason);
        // Every other cell repeats its display text, which helps where a column is too narrow. A
        // reason is not restored by reload(), so after one the result cell falls back to this too.
        return plain_tooltip(data(index, Qt::DisplayRole).toString());
    }
    if (role != Qt::DisplayRole)
        return {};
    // Stored text shown as it is, no control or direction character taking effect.
    switch (index.column()) {
    case title:
        return clean_outside_name(entry.target.title);
    case category:
        return clean_outside_name(entry.target.category);
    case address:
        return clean_outside_name(entry.target.url);
    case result:
        return record ? link_result_text(record->result) : QStringLiteral("未检查");
    case status:
        // A status of 0 or below is shown as an empty cell.
        return record && record->status > 0 ? QString::number(record->status) : QString();
    case final_address:
        return record ? clean_outside_name(record->final_url) : QString();
    case time:
        return record ? time_text(record->checked_at) : QString();
    default:
        break;
    }
    return {};
}

// Only the check box in the title column can be edited. set_ticked() emits the change signal, so
// none is needed here.
bool LinkCheckModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != title || role != Qt::CheckStateRole)
        return false;
    set_ticked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags LinkCheckModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Without this flag the box would be drawn from the check state but could not be clicked.
    if (index.isValid() && index.column() == title)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant LinkCheckModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order must match the column enum, which indexes this array; a new column needs a name at
    // the same position.
    static const char* const NAMES[] = {"标题", "分类", "网址", "结果", "状态码", "最终网址", "检查时间"};
    return section >= 0 && section < count ? QString::fromUtf8(NAMES[section]) : QVariant();
}

LinkCheckTab::LinkCheckTab(Database& db, const CategoryUnlocks& unlocks, QWidget* parent)
    : QWidget(parent), m_db(db), m_unlocks(unlocks), m_snapshot_dir(snapshots_dir())
{
    setObjectName(QStringLiteral("linkCheckTab"));
    m_model = new LinkCheckModel(this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    // The proxy compares this role with "1" when the problems filter is on; see the toggle handler
    // below.
    m_proxy->setFilterRole(PROBLEM_ROLE);
    m_proxy->setSortRole(SORT_ROLE);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    m_summary = new QLabel(this);
    m_summary->setTextFormat(Qt::PlainText);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(true);
    m_everything = new QCheckBox(QStringLiteral("全部重新检查"), this);
    m_everything->setToolTip(QStringLiteral("不勾选时只检查从未检查、结果存疑或超过 7 天的网址"));
    m_start = new QPushButton(QStringLiteral("开始检查"), this);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    top->addWidget(m_summary, 1);
    top->addWidget(m_progress, 1);
    top->addWidget(m_everything);
    top->addWidget(m_start);
    top->addWidget(m_cancel);
    layout->addLayout(top);
    auto* note = new QLabel(QStringLiteral("403、429、服务器错误和超时记为「无法判断」，不算失效；"
                                           "同一网址相隔一天以上两次都打不开才算「已失效」。不会自动删除任何网址。"),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    m_view = new QTreeView(this);
    m_view->setModel(m_proxy);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    // The bookmarks' own order until a header is clicked.
    m_view->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting sorts at once by the header's current indicator, so the indicator has to be
    // cleared before this call.
    m_view->setSortingEnabled(true);
    m_view->setAlternatingRowColors(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->header()->setStretchLastSection(false);
    // Widths are counted in full-width characters and so follow the font: at 14 pixels per
    // character, the title's 12 make 168 pixels.
    const int em = fontMetrics().horizontalAdvance(QStringLiteral("中"));
    const QList<std::pair<int, int>> widths{{LinkCheckModel::title, 12}, {LinkCheckModel::category, 6},
                                            {LinkCheckModel::address, 16}, {LinkCheckModel::result, 5},
                                            {LinkCheckModel::status, 4},   {LinkCheckModel::final_address, 12},
                                            {LinkCheckModel::time, 9}};
    for (const auto& [column, ems] : widths)
        m_view->setColumnWidth(column, ems * em);
    layout->addWidget(m_view, 1);

    auto* ticks = new QHBoxLayout();
    m_problems_only = new QCheckBox(QStringLiteral("只显示需要处理的（已跳转、疑似失效、已失效）"), this);
    auto* tick_dead = new QPushButton(QStringLiteral("勾选失效的"), this);
    auto* tick_none = new QPushButton(QStringLiteral("全不选"), this);
    ticks->addWidget(m_problems_only);
    ticks->addStretch(1);
    ticks->addWidget(tick_dead);
    ticks->addWidget(tick_none);
    layout->addLayout(ticks);

    auto* actions = new QHBoxLayout();
    m_target = new QComboBox(this);
    m_move = new QPushButton(QStringLiteral("移动到分类"), this);
    m_update = new QPushButton(QStringLiteral("更新跳转后的网址"), this);
    m_delete = new QPushButton(QStringLiteral("删除"), this);
    actions->addWidget(new QLabel(QStringLiteral("勾选的网址："), this));
    actions->addWidget(m_target);
    actions->addWidget(m_move);
    actions->addWidget(m_update);
    actions->addStretch(1);
    actions->addWidget(m_delete);
    layout->addLayout(actions);

    m_start->setObjectName(QStringLiteral("linkCheckStart"));
    m_cancel->setObjectName(QStringLiteral("linkCheckCancel"));
    m_move->setObjectName(QStringLiteral("linkCheckMove"));
    m_delete->setObjectName(QStringLiteral("linkCheckDelete"));
    m_update->setObjectName(QStringLiteral("linkCheckUpdate"));

    // Creates the checker. It has to come before reload() at the end, which asks m_checker whether
    // it is running without a null test.
    set_options({});
    connect(m_start, &QPushButton::clicked, this, guarded(this, &LinkCheckTab::start_check));
    connect(m_cancel, &QPushButton::clicked, this, guarded(this, &LinkCheckTab::cancel_check));
    // The index is -1 when the box holds no category, and then nothing is moved.
    connect(m_move, &QPushButton::clicked, this, guarded(this, [this]() {
                if (m_target->currentIndex() >= 0)
                    move_ticked(m_target->currentData(Qt::UserRole).toLongLong());
            }));
    connect(m_delete, &QPushButton::clicked, this, guarded(this, &LinkCheckTab::delete_ticked));
    connect(m_update, &QPushButton::clicked, this, guarded(this, &LinkCheckTab::update_ticked_addresses));
    connect(tick_none, &QPushButton::clicked, this, [this]() { tick_all(false); });
    // Ticks suspect rows as well as dead ones and leaves existing ticks alone. It walks the model
    // and not the proxy, so rows hidden by the filter are ticked too.
    connect(tick_dead, &QPushButton::clicked, this, [this]() {
        const QList<LinkCheckModel::Entry>& entries = m_model->entries();
        for (int i = 0; i < entries.size(); ++i) {
            const auto& record = entries.at(i).record;
            if (record && (record->result == LinkResult::suspect || record->result == LinkResult::dead))
                m_model->set_ticked(i, true);
        }
    });
    connect(m_problems_only, &QCheckBox::toggled, this, [this](bool on) {
        m_proxy->setFilterFixedString(on ? QStringLiteral("1") : QString());
    });
    connect(m_model, &QAbstractItemModel::dataChanged, this, &LinkCheckTab::update_buttons);
    // Connected before the first reload(), so that its reset sets the buttons' initial state.
    connect(m_model, &QAbstractItemModel::modelReset, this, &LinkCheckTab::update_buttons);
    // A category that locks again takes its bookmarks out of the list at once.
    connect(&m_unlocks, &CategoryUnlocks::expired, this, guarded(this, [this]() { reload(); }));
    reload();
}

LinkCheckTab::~LinkCheckTab()
{
    // The checker is a child object and outlives this class's own members during destruction, so
    // its signals must stop reaching the tab first.
    if (m_checker)
        m_checker->disconnect(this);
    // An exception leaving a destructor would end the program, so a failed write is swallowed.
    try {
        save_pending();
    } catch (const std::exception&) {
        // Results are a convenience; the next check finds them again.
    }
}

// Replaces the checker, since it takes its options at construction. A check in progress is
// cancelled.
void LinkCheckTab::set_options(LinkCheckOptions options)
{
    m_options = std::move(options);
    const bool was_running = m_checker && m_checker->running();
    if (m_checker) {
        // Disconnected before cancelling, so the old checker cannot report its end by signal;
        // on_finished() is called by hand below instead, and just once.
        m_checker->disconnect(this);
        m_checker->cancel();
        m_checker->deleteLater();
    }
    // Runs while m_checker still points to the old object, because on_finished() reads its done()
    // count. deleteLater() keeps that object alive until control returns to the event loop.
    if (was_running)
        on_finished(true);
    m_checker = new LinkChecker(m_options, this);
    connect(m_checker, &LinkChecker::checked, this, guarded(this, &LinkCheckTab::on_checked));
    connect(m_checker, &LinkChecker::progress, this, &LinkCheckTab::on_progress);
    connect(m_checker, &LinkChecker::finished, this, guarded(this, &LinkCheckTab::on_finished));
}

// The options can supply the clock; otherwise system time is used. start_check() passes the value
// to needs_check().
qint64 LinkCheckTab::now() const
{
    return m_options.now_ms ? m_options.now_ms() : QDateTime::currentMSecsSinceEpoch();
}

// Rebuilds the list from the store, keeping ticks. It also runs when an unlock expires, possibly
// in the middle of a check.
void LinkCheckTab::reload()
{
    // Queued results must be in the store before load_link_checks() reads it, or the rebuilt rows
    // would show older ones.
    save_pending();
    // Ticks are carried over by bookmark id, since row numbers can shift. A bookmark no longer
    // listed loses its tick.
    QSet<qint64> ticked;
    for (const LinkCheckModel::Entry& entry : m_model->entries()) {
        if (entry.ticked)
            ticked.insert(entry.target.bookmark_id);
    }
    const QList<LinkTarget> targets =
        link_targets(m_db, [this](qint64 id, int kind) { return m_unlocks.access(id, kind); });
    const QHash<qint64, LinkCheckRecord> stored = load_link_checks(m_db);
    QList<LinkCheckModel::Entry> entries;
    for (const LinkTarget& target : targets) {
        // Addresses that cannot be checked are not listed, so they cannot be ticked, moved or
        // deleted here either.
        if (!is_checkable_address(target.url))
            continue;
        LinkCheckModel::Entry entry;
        entry.target = target;
        if (const auto it = stored.constFind(target.bookmark_id); it != stored.constEnd())
            entry.record = *it;
        entry.ticked = ticked.contains(target.bookmark_id);
        entries.append(entry);
    }
    m_model->reset(std::move(entries));
    // Only where the bookmarks can be seen afterwards.
    QList<CategoryEntry> open;
    for (const CategoryEntry& category : list_category_entries(m_db)) {
        if (m_unlocks.access(category.id, category.kind) == CategoryAccess::everything)
            open.append(category);
    }
    fill_category_box(m_target, open, false);
    // During a check the summary line belongs to on_progress().
    if (!m_checker->running())
        m_summary->setText(QStringLiteral("共 %1 个网址").arg(m_model->rowCount()));
}

void LinkCheckTab::start_check()
{
    // The jobs come from the model, so it is refreshed first to pick up bookmarks and results
    // changed elsewhere.
    reload();
    const qint64 at = now();
    QList<LinkJob> jobs;
    QList<LinkJob> known;
    for (const LinkCheckModel::Entry& entry : m_model->entries()) {
        const LinkJob job{entry.target.bookmark_id, entry.target.url, entry.record};
        // Witnesses are picked from every listed address, while only those due, or all if the box
        // is ticked, become jobs.
        known.append(job);
        if (m_everything->isChecked() || needs_check(entry.record, at))
            jobs.append(job);
    }
    m_checker->set_witnesses(pick_witnesses(known));
    // Set before start(): if the checker finished at once, on_finished() would restore the
    // buttons, and setting them afterwards would undo that.
    m_start->setEnabled(false);
    m_cancel->setEnabled(true);
    m_checker->start(jobs);
}

void LinkCheckTab::cancel_check() { m_checker->cancel(); }

void LinkCheckTab::on_checked(const LinkOutcome& outcome)
{
    m_model->set_outcome(outcome);
    m_pending.append(outcome.record);
    // With 120 results and no reload in between, writes happen at 50 and 100, and on_finished()
    // stores the last 20.
    if (m_pending.size() >= SAVE_EVERY)
        save_pending();
}

void LinkCheckTab::on_progress(int done, int total)
{
    // A range of 0 to 0 would turn the bar into a busy indicator. With no jobs the range becomes 0
    // to 1 and the value 1, a full bar.
    m_progress->setRange(0, std::max(total, 1));
    m_progress->setValue(total == 0 ? 1 : done);
    m_summary->setText(QStringLiteral("已检查 %1 / %2").arg(done).arg(total));
}

// Runs after a normal end and after a cancel, and set_options() calls it directly.
void LinkCheckTab::on_finished(bool cancelled)
{
    save_pending();
    m_start->setEnabled(true);
    m_cancel->setEnabled(false);
    // Counts problems over the whole list, including results from earlier checks, so this number
    // can exceed the count checked in this run.
    int problems = 0;
    for (const LinkCheckModel::Entry& entry : m_model->entries())
        problems += is_problem(entry.record) ? 1 : 0;
    const int done = m_checker ? m_checker->done() : 0;
    m_summary->setText(cancelled ? QStringLiteral("已取消：检查了 %1 个，%2 个需要处理").arg(done).arg(problems)
                                 : QStringLiteral("检查完毕：检查了 %1 个，%2 个需要处理").arg(done).arg(problems));
}

void LinkCheckTab::save_pending()
{
    if (m_pending.isEmpty())
        return;
    // The queue is emptied before the write, so a record is handed to the store at most once, even
    // if the write throws.
    const QList<LinkCheckRecord> records = std::exchange(m_pending, {});
    save_link_checks(m_db, records);
}

// Runs on every model change, so ticks, new outcomes and reloads all reach the buttons.
void LinkCheckTab::update_buttons()
{
    int ticked = 0;
    int redirected = 0;
    for (const LinkCheckModel::Entry& entry : m_model->entries()) {
        if (!entry.ticked)
            continue;
        ++ticked;
        // The same condition as in update_ticked_addresses(); keep the two alike, so the button is
        // enabled exactly when there is something to update.
        if (entry.record && entry.record->result == LinkResult::redirected && !entry.record->final_url.isEmpty())
            ++redirected;
    }
    m_move->setEnabled(ticked > 0 && m_target->count() > 0);
    m_delete->setEnabled(ticked > 0);
    m_update->setEnabled(redirected > 0);
    if (!m_checker || !m_checker->running())
        m_cancel->setEnabled(false);
}

// Includes ticked rows that the filter currently hides, so moving and deleting affect them too.
QList<qint64> LinkCheckTab::ticked_ids() const
{
    QList<qint64> ids;
    for (const LinkCheckModel::Entry& entry : m_model->entries()) {
        if (entry.ticked)
            ids.append(entry.target.bookmark_id);
    }
    return ids;
}

void LinkCheckTab::tick_all(bool ticked)
{
    for (int i = 0; i < m_model->rowCount(); ++i)
        m_model->set_ticked(i, ticked);
}

void LinkCheckTab::move_ticked(qint64 category_id)
{
    const QList<qint64> ids = ticked_ids();
    if (ids.isEmpty())
        return;
    save_pending();
    move_bookmarks(m_db, ids, category_id);
    reload();
    Q_EMIT store_changed();
}

void LinkCheckTab::delete_ticked()
{
    const QList<qint64> ids = ticked_ids();
    if (ids.isEmpty())
        return;
    if (message_box::question(this, QStringLiteral("删除网址"),
                              QStringLiteral("确定删除勾选的 %1 个网址吗？").arg(ids.size())) != QMessageBox::Yes)
        return;
    // Must come before the deletion: otherwise the save in reload() would write results for
    // bookmarks that are already gone.
    save_pending();
    const QString snapshot =
        QDir(m_snapshot_dir)
            .filePath(QStringLiteral("before-tidy-%1.db")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    delete_bookmarks(m_db, ids, snapshot, SNAPSHOT_ABOVE);
    // Old copies are tidied only after a deletion above the limit: 20 bookmarks leave them alone,
    // 21 prune them.
    if (ids.size() > SNAPSHOT_ABOVE)
        prune_tidy_snapshots(m_snapshot_dir);
    reload();
    Q_EMIT store_changed();
}

void LinkCheckTab::update_ticked_addresses()
{
    QList<LinkCheckRecord> redirected;
    for (const LinkCheckModel::Entry& entry : m_model->entries()) {
        // Other ticked rows are skipped silently, so a mixed selection updates just its redirected
        // bookmarks.
        if (entry.ticked && entry.record && entry.record->result == LinkResult::redirected &&
            !entry.record->final_url.isEmpty())
            redirected.append(*entry.record);
    }
    if (redirected.isEmpty())
        return;
    // Results still queued are written before the addresses change, so reload() does not store
    // them on top of the update.
    save_pending();
    update_addresses(m_db, redirected);
    reload();
    Q_EMIT store_changed();
}

} // namespace linkory
