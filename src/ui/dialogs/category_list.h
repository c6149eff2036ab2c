#pragma once

#include "core/store/category_entries.h"

#include <QAbstractListModel>
#include <QList>

class QComboBox;

namespace linkory {

// Categories for a list or a drop-down: one compact row each, so thousands cost
// one read, and a view asks only for the rows it shows. Display text is the name,
// or "name（count）"; Qt::UserRole holds the id.
class CategoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    CategoryListModel(QList<CategoryEntry> categories, bool with_counts, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<CategoryEntry> m_categories;
    bool m_with_counts;
};

// Gives `box` the categories through a CategoryListModel; neither the box nor its
// list measures every name.
void fill_category_box(QComboBox* box, QList<CategoryEntry> categories, bool with_counts);

} // namespace linkory
