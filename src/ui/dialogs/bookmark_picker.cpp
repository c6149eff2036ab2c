#include "ui/dialogs/bookmark_picker.h"

#include "core/shell/config.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "ui/shell/palette.h"
#include "ui/shell/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace linkory {

BookmarkPickerDialog::BookmarkPickerDialog(Database& db, qint64 category_id, QWidget* parent,
                                           std::optional<CategoryAccess> granted)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("选择网址"));
    resize(460, 420);
    setObjectName(QStringLiteral("bookmarkPicker"));
    style::install();
    setAutoFillBackground(true);
    const auto category = db.get_category(category_id);
    const int kind = category ? category->kind : KIND_NORMAL;
    // Without a say, a locked category comes here after its password was given.
    const CategoryAccess access = granted.value_or(category_access(kind, kind == KIND_LOCKED));
    const QList<Bookmark> rows = db.list_bookmarks(category_id, access == CategoryAccess::shown_while_locked);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("分类：%1    共 %2 个网址")
                                     .arg(category ? category->name : QString())
                                     .arg(rows.size()),
                                 this));
    m_list = new QListWidget(this);
    for (const Bookmark& row : rows) {
        auto* item = new QListWidgetItem(row.title + QLatin1Char('\n') + row.url);
        item->setData(Qt::UserRole, row.id);
        if (row.is_favorite)
            item->setForeground(palette::ACCENT_LIGHT);
        // Both lines whole, the selected row too.
        item->setSizeHint(QSize(0, 2 * m_list->fontMetrics().lineSpacing() + 14));
        m_list->addItem(item);
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

std::optional<qint64> BookmarkPickerDialog::selected_bookmark_id() const
{
    const QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return std::nullopt;
    return item->data(Qt::UserRole).toLongLong();
}

} // namespace linkory
