#pragma once

#include "core/store/category_entries.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QMenu;

namespace linkory {

// Menus that list categories: a user can have thousands, so a menu holds at most
// what fits on the screen without scrolling (and never more than LIMIT) and,
// beyond that, a filter field above them that narrows the entries by name.
namespace category_menu {

constexpr int LIMIT = 30;

// The most entries `menu` lists at once.
int limit(const QMenu& menu);

struct Options {
    // The entry's text (user text, shown literally); the name when empty.
    std::function<QString(const CategoryEntry&)> label;
    // The chosen category.
    std::function<void(qint64)> chosen;
    // Entries are checkable and this one is on.
    std::optional<qint64> checked;
};

// Adds the entries to `menu` after what it holds; what the caller adds later stays after them.
void fill(QMenu& menu, QList<CategoryEntry> categories, Options options);

// The filter field of a menu filled with more than LIMIT categories, or null.
QLineEdit* filter_field(const QMenu& menu);

} // namespace category_menu

} // namespace linkory
