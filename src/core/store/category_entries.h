#pragma once

#include "core/shell/config.h"

#include <QList>
#include <QString>

namespace linkory {

class Database;

// One category as lists and menus show it.
struct CategoryEntry {
    qint64 id = 0;
    QString name;
    int kind = KIND_NORMAL;
    qint64 bookmark_count = 0;
};

// The categories in list_categories' order, in compact form; with a limit only
// the first ones: a bar or a menu shows a few of what may be thousands.
QList<CategoryEntry> list_category_entries(const Database& db, int limit = -1);
qint64 category_count(const Database& db);

} // namespace linkory
