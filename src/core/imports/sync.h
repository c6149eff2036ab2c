#pragma once

#include "core/browsers/browsers.h"

#include <QString>
#include <functional>

namespace linkory {

class Database;

// Outcome of one automatic import.
struct SyncResult {
    int total = 0;
    int added = 0;
    QString error;
};

// Adds every address of the browser that is stored nowhere yet to the category.
// Only a failure of detection itself throws.
SyncResult sync_once(Database& db, const QString& browser_key, qint64 category_id,
                     const std::function<QList<Browser>()>& detect = detect_browsers);

} // namespace linkory
