#include "core/store/tidy_store.h"

#include "core/shell/config.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "core/store/db_query.h"

#include <QAtomicInteger>
#include <QSqlError>

#include <algorithm>

namespace linkory {

using namespace detail;

namespace {

// The hybrid clock of the schema's triggers: a change is never behind the wall
// clock, the newest time a merge has seen, or the row's own last change.
constexpr const char* BUMP_CLOCK =
    "max(CAST((julianday('now') - 2440587.5) * 86400000000.0 AS INTEGER), (SELECT clock FROM sync_meta) + 1, "
    "coalesce(changed_at, 0) + 1)";

struct Stored {
    qint64 id = 0;
    qint64 category_id = 0;
    int hidden_flag = 0;
    QString added;
    QString last_opened;
    int slot = -1;
};

std::optional<Stored> stored_bookmark(const QSqlDatabase& conn, qint64 id)
{
    QSqlQuery query = run(conn,
                          "SELECT b.id, b.category_id, b.hidden_flag, b.created_at, coalesce(b.last_open_at, ''), "
                          "coalesce((SELECT f.slot FROM favorites f WHERE f.bookmark_id = b.id), -1) "
                          "FROM bookmarks b WHERE b.id = ?",
                          {id});
    if (!query.next())
        return std::nullopt;
    return Stored{query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toInt(),
                  query.value(3).toString(), query.value(4).toString(), query.value(5).toInt()};
}

} // namespace

bool TidyAccess::may_show(qint64 category_id, int hidden_flag) const
{
    const auto kind = kinds.constFind(category_id);
    if (kind == kinds.constEnd())
        return false; // a category that came after the look at the unlocks waits for the next one
    return may_show_bookmark(*kind, hidden_flag == 1, open.contains(category_id));
}

TidyAccess tidy_access(const Database& db, const std::function<bool(qint64)>& is_open)
{
    TidyAccess access;
    QSqlQuery query = run(db.connection(), "SELECT id, kind FROM categories");
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        const int kind = query.value(1).toInt();
        access.kinds.insert(id, kind);
        if (kind != KIND_NORMAL && is_open && is_open(id))
            access.open.insert(id);
    }
    return access;
}

ReadConnection::ReadConnection(const QString& db_path)
{
    static QAtomicInteger<quint64> counter;
    m_name = QStringLiteral("linkory-read-%1").arg(counter.fetchAndAddRelaxed(1));
    QSqlDatabase conn = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    conn.setDatabaseName(db_path);
    conn.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!conn.open()) {
        const QString text = driver_text(conn.lastError());
        conn = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        throw DbError(text);
    }
}

ReadConnection::~ReadConnection()
{
    {
        QSqlDatabase conn = QSqlDatabase::database(m_name, false);
        if (conn.isOpen())
            conn.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase ReadConnection::connection() const { return QSqlDatabase::database(m_name, false); }

int count_bookmarks(const QSqlDatabase& conn)
{
    QSqlQuery query = run(conn, "SELECT count(*) FROM bookmarks");
    return query.next() ? query.value(0).toInt() : 0;
}

bool visit_tidy_bookmarks(const QSqlDatabase& conn, const TidyAccess& access,
                          const std::function<bool(const TidyBookmark&)>& visit)
{
    QHash<qint64, QString> names; // shared by every bookmark of a category
    {
        QSqlQuery query = run(conn, "SELECT id, name FROM categories");
        while (query.next())
            names.insert(query.value(0).toLongLong(), query.value(1).toString());
    }
    QSqlQuery query = run(conn,
                          "SELECT b.id, b.category_id, b.hidden_flag, b.title, b.url, b.created_at, "
                          "coalesce(b.last_open_at, ''), coalesce(f.slot, -1) "
                          "FROM bookmarks b JOIN categories c ON c.id = b.category_id "
                          "LEFT JOIN favorites f ON f.bookmark_id = b.id "
                          "ORDER BY c.sort, c.id, b.sort, b.id");
    TidyBookmark row;
    while (query.next()) {
        row.category_id = query.value(1).toLongLong();
        if (!access.may_show(row.category_id, query.value(2).toInt()))
            continue;
        row.id = query.value(0).toLongLong();
        row.category = names.value(row.category_id);
        row.title = query.value(3).toString();
        row.url = query.value(4).toString();
        row.added = query.value(5).toString();
        row.last_opened = query.value(6).toString();
        row.slot = query.value(7).toInt();
        if (!visit(row))
            return false;
    }
    return true;
}

MergeResult merge_bookmarks(Database& db, const QList<MergeChoice>& choices, const TidyAccess& access)
{
    MergeResult result;
    const QSqlDatabase conn = db.connection();
    Database::Transaction tx(db);
    for (const MergeChoice& choice : choices) {
        QList<Stored> kept;
        QList<Stored> removed;
        bool hidden = false;
        for (const auto& [ids, into] : {std::pair{&choice.keep, &kept}, std::pair{&choice.remove, &removed}}) {
            for (const qint64 id : *ids) {
                std::optional<Stored> row = stored_bookmark(conn, id);
                if (!row)
                    continue; // deleted meanwhile
                hidden = hidden || !access.may_show(row->category_id, row->hidden_flag);
                into->append(*row);
            }
        }
        if (hidden || kept.isEmpty() || removed.isEmpty()) {
            ++result.skipped;
            continue;
        }
        const Stored& target = kept.first();
        QString added = target.added;
        QString last_opened = target.last_opened;
        int slot = target.slot;
        for (const Stored& row : removed) {
            if (!row.added.isEmpty() && (added.isEmpty() || row.added < added))
                added = row.added;
            last_opened = std::max(last_opened, row.last_opened);
            if (target.slot < 0 && row.slot >= 0 && (slot < 0 || row.slot < slot))
                slot = row.slot;
            // The slot goes first, so that the kept bookmark can take its place.
            run(conn, "DELETE FROM favorites WHERE bookmark_id = ?", {row.id});
            run(conn, "DELETE FROM bookmarks WHERE id = ?", {row.id});
            ++result.removed;
        }
        if (target.slot < 0 && slot >= 0)
            run(conn, "INSERT INTO favorites(slot, bookmark_id) VALUES(?, ?)", {slot, target.id});
        if (added != target.added || last_opened != target.last_opened) {
            // Dates are no column the change triggers watch: the clock is moved
            // here, so that the merged dates reach the other computers.
            run(conn,
                QStringLiteral("UPDATE bookmarks SET created_at = ?, last_open_at = ?, changed_at = %1, computer = NULL "
                               "WHERE id = ?")
                    .arg(QLatin1String(BUMP_CLOCK)),
                {added, last_opened.isEmpty() ? QVariant() : QVariant(last_opened), target.id});
        }
        ++result.groups;
    }
    db._compact_favorites();
    tx.commit();
    return result;
}

} // namespace linkory
