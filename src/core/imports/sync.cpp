#include "core/imports/sync.h"

#include "core/browsers/browser_stores.h"
#include "core/imports/duplicate_filter.h"
#include "core/shell/errors.h"
#include "core/store/db.h"

namespace linkory {

SyncResult sync_once(Database& db, const QString& browser_key, qint64 category_id,
                     const std::function<QList<Browser>()>& detect)
{
    SyncResult result;
    if (!db.get_category(category_id)) {
        result.error = QStringLiteral("目标分类不存在");
        return result;
    }
    std::optional<Browser> browser;
    for (const Browser& candidate : detect()) {
        if (candidate.key == browser_key) {
            browser = candidate;
            break;
        }
    }
    if (!browser) {
        result.error = QStringLiteral("未找到该浏览器");
        return result;
    }
    QList<BookmarkItem> items;
    try {
        items = read_bookmarks(*browser);
    } catch (const ReadError& error) {
        result.error = QStringLiteral("读取失败：") + error.message();
        return result;
    }
    result.total = static_cast<int>(items.size());

    // One run is one user-visible action: it commits once, and a failure part-way
    // leaves the category as it was (one commit per address is ~100x slower).
    try {
        Database::Transaction tx(db);
        DuplicateFilter duplicates(db, DuplicatePolicy::skip_all);
        int added = 0;
        for (const BookmarkItem& item : items) {
            if (duplicates.admit(item.url) == DuplicateFilter::Verdict::add &&
                db.add_bookmark(category_id, item.title, item.url, true))
                ++added;
        }
        tx.commit();
        result.added = added;
    } catch (const DbError& error) {
        result.error = QStringLiteral("写入数据库时出错：") + error.message();
    }
    return result;
}

} // namespace linkory
