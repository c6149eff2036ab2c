#pragma once

#include "core/store/category_entries.h"
#include "core/store/db.h"

#include <QList>
#include <QWidget>

#include <functional>

class QMenu;
class QPushButton;
class QToolButton;

namespace linkory {

// The row at the top of the category panel: home, "+", as many whole category
// buttons as fit, and "更多" for all of them when some do not. Thousands of
// categories cost what is shown: the bar holds the first categories it was
// given, reads the rest only when it needs them (wheel, "更多", a category
// further on made current), and reuses a few buttons for what is in view.
class CategoryBar : public QWidget {
    Q_OBJECT
public:
    // Widest text on a category button; longer names end in "…".
    static constexpr int MAX_LABEL_WIDTH = 120;
    // Buttons made while the bar is hidden (it cannot measure then): the first categories.
    static constexpr int HIDDEN_BUTTONS = 12;
    // Categories a reload reads: more than a wide bar shows; the rest when needed.
    static constexpr int FIRST_READ = 48;

    explicit CategoryBar(QWidget* parent = nullptr);

    // Every category, as list_categories gives them (with bookmark_count).
    void set_categories(const QList<Category>& categories, qint64 current_id);
    // The first categories in order, how many there are, and where the rest comes from.
    void set_entries(QList<CategoryEntry> first, qint64 total, qint64 current_id,
                     std::function<QList<CategoryEntry>()> read_all = {});
    // Turns on the button of `category_id` only, and brings it onto the bar.
    void highlight(qint64 category_id);
    qint64 current_id() const { return m_current; }

    // Every category in order (read now when only the first ones are held).
    const QList<CategoryEntry>& all_entries();
    qint64 total() const { return m_total; }
    // Some category has no whole button on the bar.
    bool overflows() const { return m_overflow; }
    // Moves the row by whole buttons; positive: towards the end.
    void scroll_by(int steps);
    int first_shown() const { return m_first; }
    // The categories with a button in view, in order.
    QList<qint64> shown_ids() const;

    // The "更多" menu: home, every category, then "新建分类".
    void fill_more_menu(QMenu& menu);
    void show_more_menu();

    // Test support: the button of a category (-1: home) while it has one, or null.
    QPushButton* button(qint64 category_id) const;
    QPushButton* add_button() const { return m_add; }
    QToolButton* more_button() const { return m_more; }

Q_SIGNALS:
    void selected(qint64 category_id);
    void add_clicked();
    void category_context(qint64 category_id, const QPoint& global_pos);
    void highlighted(qint64 category_id);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class CategoryBarProbe; // the tests' way to the handlers below
    static QString _label(const QString& name);
    static QString _tooltip(int kind, qint64 bookmark_count);

    QPushButton* make_button(const QString& tip, bool checkable);
    QPushButton* pool_button(int slot);
    void bind(QPushButton* button, int index, bool measured);
    // Places the buttons; measuring text loads fonts, so a hidden bar (the panel
    // at start) only binds its first buttons and measures when first shown.
    void relayout();
    void relayout_later();
    void ensure_loaded(qsizetype count);
    int index_of(qint64 category_id);
    int width_of(int index);
    QString shown_label(int index);
    // The first index from which `last` is the last button that fits in `room`.
    int first_for_last(int last, int room);

    QList<CategoryEntry> m_entries;
    qint64 m_total = 0;
    std::function<QList<CategoryEntry>()> m_read_all;
    QList<int> m_widths; // measured widths, -1 until measured
    QPushButton* m_home;
    QPushButton* m_add;
    QToolButton* m_more;
    QList<QPushButton*> m_pool;
    int m_bound = 0; // pool buttons in use
    int m_first = 0;
    qint64 m_current = -1;
    qint64 m_reveal = -1; // a category to bring into view at the next layout
    bool m_overflow = false;
    bool m_relayout_queued = false;
    int m_wheel_rest = 0;
};

// The bar in the panel's top row. Kept as the place the panel and the tests
// reach the bar through.
class CategoryStrip : public QWidget {
    Q_OBJECT
public:
    explicit CategoryStrip(QWidget* parent = nullptr);

    CategoryBar* bar() const { return m_bar; }
    QToolButton* more_button() const;
    bool overflows() const { return m_bar->overflows(); }
    void fill_menu(QMenu& menu) { m_bar->fill_more_menu(menu); }

private:
    friend class CategoryStripProbe; // the tests' way to the handlers below
    void _show_menu() { m_bar->show_more_menu(); }

    CategoryBar* m_bar;
};

} // namespace linkory
