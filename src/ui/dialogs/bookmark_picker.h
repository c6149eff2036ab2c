#pragma once

#include "core/store/category_unlocks.h"

#include <QDialog>

#include <optional>

class QListWidget;

namespace linkory {

class Database;

// Picks one bookmark out of a category (for a favourite tile). It opens from
// the favourites panel and wears that panel's look.
class BookmarkPickerDialog : public QDialog {
    Q_OBJECT
public:
    // `access`: what of the category may be listed (by default a hidden one's
    // shown bookmarks, a locked one's all: its password was asked before).
    BookmarkPickerDialog(Database& db, qint64 category_id, QWidget* parent = nullptr,
                         std::optional<CategoryAccess> access = std::nullopt);
    std::optional<qint64> selected_bookmark_id() const;
    QListWidget* list() const { return m_list; }

private:
    QListWidget* m_list;
};

} // namespace linkory
