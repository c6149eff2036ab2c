#pragma once

// Importing many addresses at once: filing them by the folders they came from,
// and writing them as one transaction in steps short enough for the event loop.

#include "core/browsers/browser_stores.h"
#include "core/imports/duplicate_filter.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace linkory {

class Database;

// How a folder's path names its category.
enum class FolderNaming { last, whole };

// Category names made from folder names stay readable on the category bar.
constexpr int CATEGORY_NAME_LIMIT = 40;
// More new categories than this are created only after the user agreed.
constexpr int NEW_CATEGORIES_WITHOUT_ASKING = 30;

// Blanks collapsed and trimmed, cut at CATEGORY_NAME_LIMIT characters with "…".
QString tidy_category_name(const QString& name);
// The innermost folder's name, or every name joined with " / "; empty for no folder.
QString category_name_for(const QStringList& path, FolderNaming naming);
// The categories by their tidy name (the first in list order for a name).
QHash<QString, qint64> categories_by_name(const Database& db);

// The items of one folder (an empty path: outside any folder).
struct FolderGroup {
    QStringList path;
    QList<int> items; // positions in the item list, in order
};
// The folders of the items from `from` on, in the order they first appear.
QList<FolderGroup> group_by_folder(const QList<BookmarkItem>& items, qsizetype from = 0);

// Where addresses go: an existing category, or one to create under `new_name`.
struct ImportTarget {
    qint64 category_id = 0; // 0: create
    QString new_name;
};
struct PlannedBookmark {
    int target = 0; // position in the targets
    QString title;
    QString url;
};
struct ImportPlan {
    QList<ImportTarget> targets;
    QList<PlannedBookmark> entries;
};

// Every item of the chosen groups, in item order, into the category `names[g]`
// names: the existing one `existing` knows under that name, else one new category
// per name. A group whose name is empty goes into `loose_category`.
ImportPlan plan_by_folder(const QList<BookmarkItem>& items, const QList<FolderGroup>& groups,
                          const QList<bool>& chosen, const QStringList& names,
                          const QHash<QString, qint64>& existing, qint64 loose_category);
// The items from `from` on into one category.
ImportPlan plan_into(const QList<BookmarkItem>& items, qsizetype from, qint64 category);

// One import, written as one transaction. First every address is checked for
// duplicates (stopping where the user must answer), then the categories are made
// and the addresses written; a failure or a cancel rolls all of it back.
class BulkImport {
public:
    enum class State { working, question, done, failed, cancelled };
    using Answer = DuplicateAnswer;

    BulkImport(Database& db, ImportPlan plan, DuplicatePolicy duplicates = DuplicatePolicy::ask);
    ~BulkImport();
    BulkImport(const BulkImport&) = delete;
    BulkImport& operator=(const BulkImport&) = delete;

    // Works for about `budget_ms` milliseconds and says where it stands.
    State step(int budget_ms);
    State state() const { return m_state; }
    // The address the question is about, and the user's answer to it.
    const QString& question_url() const;
    void answer(Answer answer);
    // Rolls back whatever was written.
    void cancel();

    bool writing() const { return m_writing; }
    int total() const { return static_cast<int>(m_plan.entries.size()); }
    // Addresses checked, then addresses written.
    int progress() const { return m_position; }
    int added() const { return m_added; }
    int added_to(int target) const { return m_added_to.value(target); }
    int created() const { return m_created; }
    DuplicatePolicy duplicate_policy() const { return m_duplicates.policy(); }
    const QString& error() const { return m_error; }
    const ImportPlan& plan() const { return m_plan; }

    // Test support: at most this many addresses per step.
    void set_step_limit(int items) { m_step_limit = items; }

private:
    bool check_one();
    void write_step(int budget_ms);

    Database& m_db;
    ImportPlan m_plan;
    DuplicateFilter m_duplicates;
    State m_state = State::working;
    bool m_writing = false;
    int m_position = 0;
    int m_target_position = 0;
    QList<bool> m_allowed;
    QList<qint64> m_target_ids;
    QHash<int, int> m_added_to;
    int m_added = 0;
    int m_created = 0;
    int m_step_limit = 1 << 30;
    QString m_error;
    struct Writing;
    std::unique_ptr<Writing> m_tx;
};

} // namespace linkory
