#pragma once

// The "same page saved twice" tab of the tidying dialog: the search runs on a
// pool thread with its progress and 取消; the groups are shown with what the
// user decides on (ticked: kept) and merged only when the user says so.

#include "core/tidy/same_page_finder.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QTimer;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace linkory {

class CategoryUnlocks;
class Database;

class SamePageTab : public QWidget {
    Q_OBJECT
public:
    SamePageTab(Database& db, const CategoryUnlocks& unlocks, QWidget* parent = nullptr);
    ~SamePageTab() override;

    // Starts a search (the one under way goes on instead).
    void start();
    // Stops the search under way soon; nothing is shown of it.
    void cancel();
    // "合并": merges the groups as ticked, after the user confirms; the search runs again after.
    void merge();
    bool running() const { return m_control != nullptr; }

    QTreeWidget* tree() const { return m_tree; }
    QPushButton* find_button() const { return m_find; }
    QPushButton* cancel_button() const { return m_cancel; }
    QPushButton* merge_button() const { return m_merge; }
    QLabel* status_label() const { return m_status; }
    QProgressBar* progress_bar() const { return m_progress; }

    // Test support: called on the search's thread after every step of bookmarks.
    void set_progress_hook(std::function<void(int done, int total)> hook) { m_hook = std::move(hook); }

Q_SIGNALS:
    // A search ended (found, cancelled or failed) and its outcome is shown.
    void search_finished();
    // The store was written.
    void data_changed();

private:
    struct Outcome;
    void show_groups(const QList<SamePageGroup>& groups);
    void on_done(const Outcome& outcome);
    void on_expired(const QList<qint64>& category_ids);
    void update_progress();
    void set_running(bool running);

    Database& m_db;
    const CategoryUnlocks& m_unlocks;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_find = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_merge = nullptr;
    QTreeWidget* m_tree = nullptr;
    QTimer* m_progress_timer = nullptr;
    std::shared_ptr<TidyControl> m_control; // the search under way
    std::function<void(int, int)> m_hook;
    QSet<qint64> m_shown_categories;
    QString m_note; // what the last merge did, shown with the next search's result
};

} // namespace linkory
