#pragma once

#include "core/search/search_index.h"
#include "core/store/category_unlocks.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPoint;

namespace linkory {

class Database;

// The search field with its result list, laid over the favourites panel.
class SearchPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int ROW_HEIGHT = 46;

    // Laid over `over`; over `beside` as well while that is shown (both must share a parent).
    SearchPanel(Database& db, QWidget* over, QWidget* beside = nullptr);

    // Which locked and hidden categories are open right now (the category panel opens them).
    void set_access(const CategoryUnlocks& unlocks)
    {
        m_unlocked = [&unlocks](qint64 category_id) { return unlocks.is_unlocked(category_id); };
    }

    // Shows the field (with `text` typed into it) and gives it the keyboard focus.
    void open(const QString& text = {});
    void close_search();
    bool is_open() const { return isVisible(); }
    // The field has the focus or the pointer is over the results: the window stays out.
    bool holds_user() const;

    const QList<SearchHit>& hits() const { return m_hits; }
    // Matches not in the list yet (the list's last row offers them).
    int more() const { return m_total - static_cast<int>(m_hits.size()); }
    QLineEdit* field() const { return built()->m_field; }
    QListWidget* list() const { return built()->m_list; }
    QLabel* nothing_label() const { return built()->m_nothing; }

Q_SIGNALS:
    void open_requested(const QString& url, std::optional<qint64> bookmark_id);
    void favorites_changed();
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class SearchPanelProbe; // the tests' way to the handlers below
    void _run_query();
    // Shows the next MAX_RESULTS matches as well.
    void _show_more();
    void _open_selected();
    void _context_menu(int row, const QPoint& global_pos);

    void build();
    // The parts exist once asked for (tests and callers may ask before the first open).
    SearchPanel* built() const
    {
        auto* self = const_cast<SearchPanel*>(this);
        self->build();
        return self;
    }
    void fit_over();

    void fill_list();

    Database& m_db;
    QWidget* m_over;
    QWidget* m_beside;
    int m_limit = SearchIndex::MAX_RESULTS;
    int m_total = 0;
    SearchIndex m_index;
    std::function<bool(qint64)> m_unlocked;
    QLineEdit* m_field = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_nothing = nullptr;
    QList<SearchHit> m_hits;
};

} // namespace linkory
