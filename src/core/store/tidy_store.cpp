/*
 * Reads bookmarks for the tidying tools and merges those the user judged to be the same page.
 * tidy_access notes every category's kind and which protected ones are open, and that value is
 * then handed to the two other steps, so neither asks about the unlocks again.
 * visit_tidy_bookmarks streams rows to a visitor over its own read-only SQLite connection, while
 * merge_bookmarks writes through the store's connection in one transaction. Time passes between
 * the two, so the merge reads each chosen bookmark afresh and leaves a group alone when it can no
 * longer be merged or shown.
 */
#include "core/store/tidy_store.h"

#include "core/shell/config.h"
#include "core/store/category_unlocks.h"
#include "core/store/db.h"
#include "core/store/db_query.h"
#include "core/store/display_order.h"

#include <QSqlError>

#include <sqlite3.h>

#include <algorithm>

namespace linkory {

using namespace detail;

namespace {

// The hybrid clock of the schema's triggers: a change is never behind the wall
// clock, the newest time a merge has seen, or the row's own last change.
constexpr const char* BUMP_CLOCK =
    "max(CAST((julianday('now') - 2440587.5) * 86400000000.0 AS INTEGER), (SELECT clock FROM sync_meta) + 1, "
    "coalesce(changed_at, 0) + 1)";

// What merge_bookmarks needs of a row: category and flag to judge access, and the three values a
// kept bookmark may inherit. An empty last_opened means never opened, and slot -1 means no
// favourite.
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
    // Both coalesce calls turn NULL into a value the merge can compare directly: an empty text
    // sorts before every date, and -1 lies below every real slot.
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
    // Goes by the kinds and unlocks recorded in this object, not by the store, so the answer stays
    // the same for a whole pass even if a category is locked meanwhile.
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
        // A normal category is never asked about and never enters `open`. With an empty `is_open`,
        // every protected category counts as closed.
        if (kind != KIND_NORMAL && is_open && is_open(id))
            access.open.insert(id);
    }
    return access;
}

namespace {

// A read-only connection of the SQLite library itself: the driver's conversion
// of every value costs more than the whole search may. One thread uses it: no
// lock around every call.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            const QString reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
            sqlite3_close(m_db); // needed even after a failed open
            m_db = nullptr;
            throw DbError(reason);
        }
        // A lock held by a writer is waited for up to 5000 ms before a statement fails as busy.
        sqlite3_busy_timeout(m_db, 5000);
        // Pages mapped rather than copied in: one pass over every bookmark.
        sqlite3_exec(m_db, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
    }
    ~ReadOnlyFile() { sqlite3_close(m_db); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // A prepared statement finalised by its destructor. It must go before its ReadOnlyFile,
    // because sqlite3_close refuses to close a connection that still has statements; declaring it
    // after the file ensures that.
    class Statement {
    public:
        Statement(sqlite3* db, const char* sql) : m_db(db)
        {
            if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
                throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
        }
        ~Statement() { sqlite3_finalize(m_statement); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        bool next()
        {
            // Only SQLITE_DONE is a normal end. Any other status throws, so a read that breaks off
            // halfway is not mistaken for a complete one.
            const int status = sqlite3_step(m_statement);
            if (status == SQLITE_ROW)
                return true;
            if (status != SQLITE_DONE)
                throw DbError(QString::fromUtf8(sqlite3_errmsg(m_db)));
            return false;
        }
        qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
        // The first 16 hex digits of a text as a number (0 where they are not hex digits).
        quint64 hex_prefix(int column) const
        {
            // The text is fetched before its size: sqlite3_column_bytes then gives the length of
            // the UTF-8 form just made.
            const unsigned char* data = sqlite3_column_text(m_statement, column);
            const int size = sqlite3_column_bytes(m_statement, column);
            quint64 value = 0;
            for (int i = 0; i < 16; ++i) {
                // A text shorter than 16 characters yields 0 here, which is no digit, so the whole
                // result becomes 0 and not a partial number. Sixteen characters ending in "1f"
                // after fourteen zeros give 1 * 16 + 15 = 31.
                const int c = i < size && data ? data[i] : 0;
                const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (digit < 0)
                    return 0;
                value = value << 4 | quint64(digit);
            }
            return value;
        }
        QString text(int column) const
        {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
            return data ? QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column)) : QString();
        }

    private:
        sqlite3* m_db;
        sqlite3_stmt* m_statement = nullptr;
    };

    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

using Statement = ReadOnlyFile::Statement;

} // namespace

bool visit_tidy_bookmarks(const QString& db_path, const TidyAccess& access,
                          const std::function<bool(const TidyBookmark&)>& visit, const std::function<void(int)>& total)
{
    const ReadOnlyFile file(db_path);
    // One read: what follows sees the file as it was when this began.
    Statement(file.handle(), "BEGIN").next();
    // A plain BEGIN is deferred in SQLite: the snapshot is fixed by the first SELECT, the one
    // below. Names, slots, count and bookmarks then agree with each other. No COMMIT follows;
    // closing the connection ends the read.
    QHash<qint64, std::pair<QString, int>> categories; // name (shared by its bookmarks) and rank
    {
        // The rank is the row's position in this ordering, from 0, so listed_before can compare
        // categories by number without knowing the ordering rule.
        Statement query(file.handle(), "SELECT id, name FROM categories ORDER BY " LK_THING_ORDER(""));
        int rank = 0;
        while (query.next())
            categories.insert(query.integer(0), {query.text(1), rank++});
    }
    QHash<qint64, int> slots;
    {
        Statement query(file.handle(), "SELECT bookmark_id, slot FROM favorites");
        while (query.next())
            slots.insert(query.integer(0), static_cast<int>(query.integer(1)));
    }
    // The count covers all bookmarks, including those `access` will hold back, so the visitor may
    // be called fewer times than this total.
    if (total) {
        Statement query(file.handle(), "SELECT count(*) FROM bookmarks");
        total(query.next() ? static_cast<int>(query.integer(0)) : 0);
    }
    Statement query(file.handle(), "SELECT id, category_id, hidden_flag, title, url, created_at, "
                                   "coalesce(last_open_at, ''), sort, uid FROM bookmarks");
    // One row object is reused for the whole pass. The visitor gets a reference that the next
    // round overwrites, so it must copy what it wants to keep.
    TidyBookmark row;
    while (query.next()) {
        row.category_id = query.integer(1);
        if (!access.may_show(row.category_id, static_cast<int>(query.integer(2))))
            continue;
        const auto category = categories.constFind(row.category_id);
        if (category == categories.constEnd())
            continue;
        row.id = query.integer(0);
        row.category = category->first;
        row.category_rank = category->second;
        row.title = query.text(3);
        row.url = query.text(4);
        row.added = query.text(5);
        row.last_opened = query.text(6);
        row.sort = query.integer(7);
        row.uid = query.hex_prefix(8);
        row.slot = slots.value(row.id, -1);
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
        // The same checks run over both lists: a forbidden bookmark blocks the group whether it
        // was to be kept or deleted.
        for (const auto& [ids, into] : {std::pair{&choice.keep, &kept}, std::pair{&choice.remove, &removed}}) {
            for (const qint64 id : *ids) {
                std::optional<Stored> row = stored_bookmark(conn, id);
                if (!row)
                    continue; // deleted meanwhile
                hidden = hidden || !access.may_show(row->category_id, row->hidden_flag);
                into->append(*row);
            }
        }
        // Decided before anything of this group is written, so a skipped group stays whole. It is
        // also skipped when no bookmark to delete is left.
        if (hidden || kept.isEmpty() || removed.isEmpty()) {
            ++result.skipped;
            continue;
        }
        // The first kept bookmark that still exists, which need not be the first id of the choice.
        // Further kept ones are left unchanged.
        const Stored& target = kept.first();
        QString added = target.added;
        QString last_opened = target.last_opened;
        int slot = target.slot;
        // Dates are compared as texts. The earliest non-empty date added wins, and the latest
        // opening, where an empty one loses to any date. A target without a slot takes the lowest
        // one freed: from removed slots 5 and 2 it gets 2. A target that has a slot keeps it.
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
        // Skipped when both dates stay the same, so the target's clock does not move without need.
        // An empty last opening is written back as NULL, as stored_bookmark read it.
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
    // Runs once after all groups and before the commit, so the favourites change together with the
    // deletions or not at all.
    db._compact_favorites();
    tx.commit();
    return result;
}

} // namespace linkory
