// A backup payload restored into a store, by merging and by replacing: either it
// fails as a whole, or the favourites end up packed with no orphans.
#include "core/shell/errors.h"
#include "core/shell/outside_input.h"
#include "core/store/db.h"

#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

qint64 count(linkory::Database& db, const char* sql)
{
    QSqlQuery query(db.connection());
    query.exec(QString::fromLatin1(sql));
    return query.next() ? query.value(0).toLongLong() : -1;
}

void check(linkory::Database& db)
{
    if (count(db, "SELECT COUNT(*) FROM favorites WHERE bookmark_id NOT IN (SELECT id FROM bookmarks)") != 0 ||
        count(db, "SELECT COUNT(*) FROM bookmarks WHERE category_id NOT IN (SELECT id FROM categories)") != 0 ||
        count(db, "SELECT COUNT(*) FROM categories") < 1)
        __builtin_trap();
    // Packed: the slots are 0 … n-1.
    if (count(db, "SELECT COUNT(*) FROM favorites") != count(db, "SELECT COALESCE(MAX(slot) + 1, 0) FROM favorites"))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static linkory::Database db(dir.filePath(QStringLiteral("fav.db")));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!linkory::json_depth_within(bytes))
        return 0;
    const linkory::Payload payload = linkory::Payload::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (payload.is_discarded())
        return 0;
    for (const bool clear : {false, true}) {
        try {
            db.import_data(payload, clear, !clear);
        } catch (const linkory::UserError&) {
        } catch (const linkory::DbError&) {
        }
        check(db);
    }
    return 0;
}
