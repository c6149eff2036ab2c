#pragma once

#include "core/store/db.h"

#include <QHash>
#include <QWidget>

class QPushButton;

namespace linkory {

// The row of buttons at the top of the category panel: home, "+", one per category.
class CategoryBar : public QWidget {
    Q_OBJECT
public:
    explicit CategoryBar(QWidget* parent = nullptr);

    // Rebuilds every button; categories as list_categories gives them (with bookmark_count).
    void set_categories(const QList<Row>& categories, qint64 current_id);
    // Turns on the button of `category_id` only.
    void highlight(qint64 category_id);
    qint64 current_id() const { return m_current; }

    static QString _label(const QString& name);
    static QString _tooltip(int kind, qint64 bookmark_count);

    // Test support: the button of a category (-1: home), or null.
    QPushButton* button(qint64 category_id) const { return m_buttons.value(category_id); }
    QPushButton* add_button() const { return m_add; }

Q_SIGNALS:
    void selected(qint64 category_id);
    void add_clicked();
    void category_context(qint64 category_id, const QPoint& global_pos);

private:
    QPushButton* make_button(const QString& text, const QString& tip, bool checkable);

    QHash<qint64, QPushButton*> m_buttons;
    QPushButton* m_add = nullptr;
    qint64 m_current = -1;
};

} // namespace linkory
