#include "ui/dialogs/category_list.h"

#include <QComboBox>
#include <QListView>

namespace linkory {

CategoryListModel::CategoryListModel(QList<CategoryEntry> categories, bool with_counts, QObject* parent)
    : QAbstractListModel(parent), m_categories(std::move(categories)), m_with_counts(with_counts)
{
}

int CategoryListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_categories.size());
}

QVariant CategoryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_categories.size())
        return {};
    const CategoryEntry& category = m_categories.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return m_with_counts ? QStringLiteral("%1（%2）").arg(category.name).arg(category.bookmark_count) : category.name;
    case Qt::UserRole:
        return category.id;
    default:
        return {};
    }
}

void fill_category_box(QComboBox* box, QList<CategoryEntry> categories, bool with_counts)
{
    // Sized by a typical name instead of the widest of thousands.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(16);
    box->setMaxVisibleItems(15);
    if (auto* list = qobject_cast<QListView*>(box->view()))
        list->setUniformItemSizes(true);
    box->setModel(new CategoryListModel(std::move(categories), with_counts, box));
}

} // namespace linkory
