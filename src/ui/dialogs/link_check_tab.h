#pragma once

// The dead-link tab of "整理书签…": checks the bookmarks the user may see right
// now, shows what each address answered and lets the user decide what happens
// to the ticked ones. Nothing is deleted or changed without the user.

#include "core/tidy/link_check.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;

namespace linkory {

class CategoryUnlocks;
class Database;

// One row per bookmark: what it is and what its check found.
class LinkCheckModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { title, category, address, result, status, final_address, time, count };
    struct Entry {
        LinkTarget target;
        std::optional<LinkCheckRecord> record;
        QString reason;
        bool ticked = false;
    };

    explicit LinkCheckModel(QObject* parent = nullptr);
    void reset(QList<Entry> entries);
    const QList<Entry>& entries() const { return m_entries; }
    void set_outcome(const LinkOutcome& outcome);
    void set_ticked(int row, bool ticked);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<Entry> m_entries;
    QHash<qint64, int> m_rows; // bookmark id → row
};

class LinkCheckTab : public QWidget {
    Q_OBJECT
public:
    LinkCheckTab(Database& db, const CategoryUnlocks& unlocks, QWidget* parent = nullptr);
    ~LinkCheckTab() override;

    // Reads the bookmarks and their stored results again (the tick marks of those that stay are kept).
    void reload();
    // Starts the check of what is old or doubtful (or of everything: the box "全部重新检查").
    void start_check();
    void cancel_check();
    void tick_all(bool ticked);
    void move_ticked(qint64 category_id);
    void delete_ticked();
    void update_ticked_addresses();

    // Test support: the checker's options (short time-outs, the injected clock) and
    // where the copy before a big deletion goes.
    void set_options(LinkCheckOptions options);
    void set_snapshot_dir(const QString& dir) { m_snapshot_dir = dir; }
    LinkCheckModel* model() { return m_model; }
    LinkChecker* checker() { return m_checker; }

Q_SIGNALS:
    // The store was changed (moved, deleted, addresses updated): the panels reload.
    void store_changed();

private:
    QList<qint64> ticked_ids() const;
    void on_checked(const LinkOutcome& outcome);
    void on_progress(int done, int total);
    void on_finished(bool cancelled);
    void save_pending();
    void update_buttons();
    qint64 now() const;

    Database& m_db;
    const CategoryUnlocks& m_unlocks;
    LinkCheckOptions m_options;
    LinkChecker* m_checker = nullptr;
    LinkCheckModel* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    QList<LinkCheckRecord> m_pending;
    QString m_snapshot_dir;

    QLabel* m_summary = nullptr;
    QProgressBar* m_progress = nullptr;
    QCheckBox* m_everything = nullptr;
    QCheckBox* m_problems_only = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_cancel = nullptr;
    QTreeView* m_view = nullptr;
    QComboBox* m_target = nullptr;
    QPushButton* m_move = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_update = nullptr;
};

} // namespace linkory
