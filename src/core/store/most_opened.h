#pragma once

#include "core/store/db.h"

#include <functional>

namespace linkory {

// The bookmarks the user opened, the most recently opened first (the store keeps
// the time of the last opening, not a count), up to `limit` of those that may be
// shown: `open` says whether a locked or hidden category is open right now, and
// may_show_bookmark decides.
QList<BookmarkRow> most_opened_bookmarks(const Database& db, const std::function<bool(qint64)>& open, int limit);

} // namespace linkory
