#pragma once

#include "core/store/db.h"

#include <QHash>
#include <QList>
#include <QScrollArea>
#include <QWidget>

class QMenu;
class QPushButton;
class QToolButton;

namespace linkory {

// The row of buttons at the top of the category panel: home, "+", one per category.
class CategoryBar : public QWidget {
    Q_OBJECT
public:
    // Widest text on a category button; longer names end in "…".
    static constexpr int MAX_LABEL_WIDTH = 120;

    explicit CategoryBar(QWidget* parent = nullptr);

    // Rebuilds every button; categories as list_categories gives them (with bookmark_count).
    void set_categories(const QList<Row>& categories, qint64 current_id);
    // Turns on the button of `category_id` only.
    void highlight(qint64 category_id);
    qint64 current_id() const { return m_current; }

    static QString _label(const QString& name);
    static QString _tooltip(int kind, qint64 bookmark_count);

    // Home and every category, in the bar's order, for the overflow menu.
    struct Entry {
        qint64 id;
        QString name;
    };
    const QList<Entry>& entries() const { return m_entries; }

    // Test support: the button of a category (-1: home), or null.
    QPushButton* button(qint64 category_id) const { return m_buttons.value(category_id); }
    QPushButton* add_button() const { return m_add; }

Q_SIGNALS:
    void selected(qint64 category_id);
    void add_clicked();
    void category_context(qint64 category_id, const QPoint& global_pos);
    void highlighted(qint64 category_id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* make_button(const QString& text, const QString& tip, bool checkable);
    // Cuts long names and sizes the buttons; measuring text loads fonts, so a bar
    // built while hidden (the panel at start) waits until it is first shown.
    void fit_labels();
    void on_clicked(qint64 category_id);

    QHash<qint64, QPushButton*> m_buttons;
    QList<Entry> m_entries;
    QPushButton* m_add = nullptr;
    qint64 m_current = -1;
    bool m_labels_fitted = true;
};

// The bar in a strip of fixed height that never shows a scroll bar: the wheel
// scrolls it sideways, and when it is wider than the strip a "更多" button at
// its end lists every category.
class CategoryStrip : public QWidget {
    Q_OBJECT
public:
    explicit CategoryStrip(QWidget* parent = nullptr);

    CategoryBar* bar() const { return m_bar; }
    QScrollArea* area() const { return m_area; }
    QToolButton* more_button() const { return m_more; }
    bool overflows() const;
    // Fills `menu` with the entries of the "更多" button.
    void fill_menu(QMenu& menu);

    void _show_menu();
    void _update_overflow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    CategoryBar* m_bar;
    QScrollArea* m_area;
    QToolButton* m_more;
};

} // namespace linkory
