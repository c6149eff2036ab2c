/*
 * Turns a list of bookmarks into a plan of target categories and entries, then carries the plan
 * out in short slices. The planning functions group items by folder path, name the categories and
 * point each entry at a target by index. BulkImport goes through the entries twice: first it
 * settles every duplicate, then it writes everything in one transaction. The caller repeats step()
 * while the state is working and calls answer() when it is question. m_position serves both passes
 * and starts again at 0 for the second.
 */
#include "core/imports/folder_import.h"

#include "core/shell/config.h"
#include "core/shell/errors.h"
#include "core/store/db.h"

#include <QElapsedTimer>

#include <algorithm>

namespace linkory {

QString tidy_category_name(const QString& name)
{
    QString tidy = name.simplified();
    if (tidy.size() > CATEGORY_NAME_LIMIT) {
        // One place is kept for the ellipsis, so a cut name is exactly the limit long in UTF-16
        // units, or one unit shorter when the cut would split a surrogate pair.
        qsizetype keep = CATEGORY_NAME_LIMIT - 1;
        if (tidy.at(keep - 1).isHighSurrogate()) // never half a character
            --keep;
        tidy = tidy.left(keep) + QStringLiteral("…");
    }
    return tidy;
}

QString category_name_for(const QStringList& path, FolderNaming naming)
{
    if (path.isEmpty())
        return {};
    if (naming == FolderNaming::last)
        return tidy_category_name(path.last());
    // Blank levels are dropped before joining, so "A", " ", "B" gives "A / B" and not a doubled
    // separator.
    QStringList names;
    names.reserve(path.size());
    for (const QString& name : path) {
        const QString tidy = name.simplified();
        if (!tidy.isEmpty())
            names << tidy;
    }
    return tidy_category_name(names.join(QStringLiteral(" / ")));
}

QHash<QString, qint64> categories_by_name(const Database& db)
{
    QHash<QString, qint64> by_name;
    for (const Category& category : db.list_categories()) {
        const QString name = category.name.trimmed();
        // When two categories have the same trimmed name, the one listed first keeps it.
        if (!by_name.contains(name))
            by_name.insert(name, category.id);
    }
    return by_name;
}

// Groups stand in the order their paths first appear and hold indexes into the whole of `items`,
// even when `from` is above 0. Paths A, B, A from index 0 give A with 0 and 2, and B with 1.
QList<FolderGroup> group_by_folder(const QList<BookmarkItem>& items, qsizetype from)
{
    QList<FolderGroup> groups;
    QHash<QStringList, int> by_path;
    int last = -1;
    QStringList last_path;
    for (qsizetype i = std::max<qsizetype>(from, 0); i < items.size(); ++i) {
        const QStringList& path = items.at(i).path;
        // A folder's items share one list and mostly come together: compared cheaply first.
        const bool same = last >= 0 && ((path.constData() == last_path.constData() && path.size() == last_path.size()) ||
                                        path == last_path);
        if (!same) {
            auto known = by_path.constFind(path);
            if (known == by_path.constEnd()) {
                known = by_path.insert(path, static_cast<int>(groups.size()));
                groups.append(FolderGroup{path, {}});
            }
            last = *known;
            // Besides naming the last group, this copy keeps the shared list alive, so an equal
            // data pointer above really means the same list.
            last_path = path;
        }
        groups[last].items.append(static_cast<int>(i));
    }
    return groups;
}

// `chosen` and `names` run parallel to `groups`; a group past the end of `chosen` is left out.
// Groups with equal names share one target, and an empty name goes to `loose_category`. Names are
// looked up in `existing` exactly as given, so they need the trimmed form that categories_by_name
// uses for its keys.
ImportPlan plan_by_folder(const QList<BookmarkItem>& items, const QList<FolderGroup>& groups,
                          const QList<bool>& chosen, const QStringList& names,
                          const QHash<QString, qint64>& existing, qint64 loose_category)
{
    ImportPlan plan;
    QHash<QString, int> target_of_name;
    QList<int> target_of_item(items.size(), -1);
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (!chosen.value(g))
            continue;
        const QString name = names.value(g);
        auto target = target_of_name.constFind(name);
        if (target == target_of_name.constEnd()) {
            ImportTarget made;
            if (name.isEmpty())
                made.category_id = loose_category;
            else if (const auto known = existing.constFind(name); known != existing.constEnd())
                made.category_id = *known;
            else
                made.new_name = name;
            target = target_of_name.insert(name, static_cast<int>(plan.targets.size()));
            plan.targets.append(made);
        }
        for (const int item : groups.at(g).items)
            target_of_item[item] = *target;
    }
    // Entries follow the order of `items`, not of the groups; -1 marks an item whose group was not
    // chosen.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (target_of_item.at(i) >= 0)
            plan.entries.append({target_of_item.at(i), items.at(i).title, items.at(i).url});
    }
    return plan;
}

ImportPlan plan_into(const QList<BookmarkItem>& items, qsizetype from, qint64 category)
{
    ImportPlan plan;
    plan.targets.append(ImportTarget{category, {}});
    for (qsizetype i = std::max<qsizetype>(from, 0); i < items.size(); ++i)
        plan.entries.append({0, items.at(i).title, items.at(i).url});
    return plan;
}

// While the import is written, its commit does not copy the whole log into the
// file on the GUI thread; that is done afterwards in the background.
struct BulkImport::Writing {
    // The transaction is opened before the setting changes: if opening throws, the destructor does
    // not run, and there is nothing to restore.
    explicit Writing(Database& db) : db(db), autocheckpoint(db.wal_autocheckpoint()), tx(db)
    {
        db.set_wal_autocheckpoint(0);
    }
    ~Writing() { db.set_wal_autocheckpoint(autocheckpoint); }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

    Database& db;
    int autocheckpoint;
    Database::Transaction tx;
};

BulkImport::BulkImport(Database& db, ImportPlan plan, DuplicatePolicy duplicates)
    : m_db(db), m_plan(std::move(plan)), m_duplicates(db, duplicates)
{
    m_allowed.reserve(m_plan.entries.size());
    // Growing the set of many thousands of addresses in one go stalls a slice.
    m_duplicates.reserve(m_plan.entries.size());
}

BulkImport::~BulkImport() = default; // an unfinished transaction rolls back

// Meaningful only in State::question, when m_position rests on the entry that needs an answer; at
// the end of a pass it equals the entry count.
const QString& BulkImport::question_url() const { return m_plan.entries.at(m_position).url; }

bool BulkImport::check_one()
{
    const DuplicateFilter::Verdict verdict = m_duplicates.admit(m_plan.entries.at(m_position).url);
    if (verdict == DuplicateFilter::Verdict::ask) {
        // m_position stays on this entry and no flag is appended; answer() does both, which keeps
        // m_allowed in step with the entries.
        m_state = State::question;
        return false;
    }
    m_allowed.append(verdict == DuplicateFilter::Verdict::add);
    ++m_position;
    return true;
}

void BulkImport::answer(Answer answer)
{
    if (m_state != State::question)
        return;
    m_allowed.append(m_duplicates.answer(m_plan.entries.at(m_position).url, answer));
    ++m_position;
    m_state = State::working;
}

void BulkImport::write_step(int budget_ms)
{
    QElapsedTimer clock;
    clock.start();
    if (!m_tx) {
        m_tx = std::make_unique<Writing>(m_db);
        m_target_ids.fill(0, m_plan.targets.size());
        m_position = 0;
    }
    // `done` runs on through both loops: after 10 categories the clock is first read at the 54th
    // address, when `done` is 64. Positions advance before each return, so the next slice resumes
    // at the following row inside the same open transaction.
    int done = 0;
    // The new categories first, then the addresses; the clock is read every few rows.
    while (m_target_position < m_plan.targets.size()) {
        const ImportTarget& target = m_plan.targets.at(m_target_position);
        if (target.category_id == 0) {
            m_target_ids[m_target_position] = m_db.add_category(target.new_name, KIND_NORMAL);
            ++m_created;
        } else {
            m_target_ids[m_target_position] = target.category_id;
        }
        ++m_target_position;
        if ((++done % 16 == 0 && clock.elapsed() >= budget_ms) || done >= m_step_limit)
            return;
    }
    while (m_position < m_plan.entries.size()) {
        const PlannedBookmark& entry = m_plan.entries.at(m_position);
        // A row counts as added only when add_bookmark also reports success. m_added_to is keyed
        // by the target's index in the plan, not by category id.
        if (m_allowed.at(m_position) && m_db.add_bookmark(m_target_ids.at(entry.target), entry.title, entry.url, true)) {
            ++m_added;
            ++m_added_to[entry.target];
        }
        ++m_position;
        if ((++done % 64 == 0 && clock.elapsed() >= budget_ms) || done >= m_step_limit)
            return;
    }
    // The commit must come while automatic checkpoints are still off; dropping m_tx then restores
    // the setting, and only after that is the log handed to the background.
    m_tx->tx.commit();
    m_tx.reset();
    m_state = State::done;
    m_db.checkpoint_in_background();
}

BulkImport::State BulkImport::step(int budget_ms)
{
    if (m_state != State::working)
        return m_state;
    try {
        if (!m_writing) {
            QElapsedTimer clock;
            clock.start();
            int done = 0;
            while (m_position < m_plan.entries.size()) {
                if (!check_one())
                    return m_state;
                if ((++done % 64 == 0 && clock.elapsed() >= budget_ms) || done >= m_step_limit)
                    return m_state;
            }
            // Writing starts with the next call, so this slice does not go on to open the
            // transaction. By now m_allowed has one flag for each entry, which write_step relies
            // on.
            m_writing = true;
            m_position = 0;
            return m_state;
        }
        write_step(budget_ms);
    } catch (const MessageError& error) {
        // Dropping the transaction undoes new categories and addresses together, so the counts
        // return to zero with them.
        m_tx.reset();
        m_added = 0;
        m_added_to.clear();
        m_created = 0;
        m_error = error.message();
        m_state = State::failed;
    }
    return m_state;
}

void BulkImport::cancel()
{
    // A finished import stays committed and a failed one keeps its error. In any other state
    // cancelling works, even during a question or between two writing slices; before writing
    // begins there is no transaction to drop.
    if (m_state == State::done || m_state == State::failed)
        return;
    m_tx.reset();
    m_added = 0;
    m_added_to.clear();
    m_created = 0;
    m_state = State::cancelled;
}

} // namespace linkory
