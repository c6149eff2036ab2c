#include "core/store/export_rows.h"

#include "core/shell/errors.h"
#include "core/store/db.h"
#include "core/store/display_order.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QVariant>

#include <simdjson.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>

namespace linkory {

namespace {

// The rows are read with SQLite's C API on a read-only connection and the
// file is built on UTF-8 bytes: going through QVariant and UTF-16 cost the export
// twice its reading and writing. Every shortcut below gives the bytes the UTF-16
// route gave; where it cannot (bytes that are not valid UTF-8, values that are not
// text), the field takes the UTF-16 route as Qt's driver would read it.

class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }

    // True for a row, false when done.
    bool step(sqlite3* db)
    {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            throw DbError(QString::fromUtf8(sqlite3_errmsg(db)));
        return false;
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// A read-only connection of its own to the store's file. Not the Qt driver's
// handle: on Windows Qt's driver carries its own copy of SQLite, and one copy's
// functions must never run on the other's connection. It sees what is committed.
class ReadConnection {
public:
    explicit ReadConnection(const QString& path)
    {
        // No mutex: the connection lives and dies in one call on one thread, and
        // the serialized mode would lock it around each of the export's column reads.
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            const QString reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
            sqlite3_close(m_db);
            m_db = nullptr;
            throw DbError(reason);
        }
        sqlite3_busy_timeout(m_db, 2000);
    }
    ~ReadConnection() { sqlite3_close(m_db); }
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;
    sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Whether the stored text is a UTF-8 database's: then sqlite3_column_text() hands
// out the stored bytes as they are.
bool stores_utf8(sqlite3* db)
{
    Statement pragma(db, "PRAGMA encoding");
    if (!pragma.step(db))
        return false;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(pragma.get(), 0));
    return name && std::strcmp(name, "UTF-8") == 0;
}

// Stored UTF-8 that SQLite turns into UTF-16 (what Qt's driver reads) without a
// change: valid, and without U+FFFE or U+FFFF, which SQLite reads as U+FFFD.
bool read_unchanged(const char* data, std::size_t size)
{
    if (ascii_only(data, size))
        return true;
    if (!simdjson::validate_utf8(data, size))
        return false;
    const char* end = data + size;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, 0xEF, end - p))); ++p) {
        if (static_cast<uchar>(p[1]) == 0xBF && (static_cast<uchar>(p[2]) & 0xFE) == 0xBE)
            return false;
    }
    return true;
}

// A value the way Qt's SQLite driver reads it and QVariant::toString() shows it.
QString column_as_qt_reads(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QString::number(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column)).toString();
    case SQLITE_BLOB:
        return QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    default:
        return QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(statement, column)),
                       sqlite3_column_bytes16(statement, column) / qsizetype(sizeof(QChar)));
    }
}

// A text column as the export keeps it: the stored bytes when they are what Qt
// would read (a view of SQLite's own, valid until the statement moves on),
// otherwise what Qt reads made well-formed, kept in `spare`.
QByteArrayView column_view(sqlite3_stmt* statement, int column, bool utf8_store, QByteArray& spare)
{
    if (utf8_store && sqlite3_column_type(statement, column) == SQLITE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        if (read_unchanged(text, size))
            return QByteArrayView(text, size);
    }
    spare = export_utf8(column_as_qt_reads(statement, column));
    return spare;
}

// Seconds since the epoch of a stored local time "yyyy-MM-dd HH:mm:ss"; 0 when
// empty or malformed.
qint64 epoch_seconds(const QString& stamp)
{
    if (stamp.isEmpty())
        return 0;
    const QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return when.isValid() ? when.toSecsSinceEpoch() : 0;
}

// The same of a stamp column. Rows written in one go share their stamp, and the
// local time's conversion is slow (the C library reads the time zone each time):
// each stamp is converted once per export, looked up by its stored bytes.
class StampSeconds {
public:
    qint64 of(sqlite3_stmt* statement, int column, bool utf8_store)
    {
        if (!utf8_store || sqlite3_column_type(statement, column) != SQLITE_TEXT)
            return epoch_seconds(column_as_qt_reads(statement, column));
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        if (size == 0)
            return 0;
        if (m_last_stamp.size() == size && std::memcmp(m_last_stamp.constData(), text, size) == 0)
            return m_last_seconds;
        m_last_stamp = QByteArray(text, size);
        const auto known = m_seen.constFind(m_last_stamp);
        if (known != m_seen.constEnd()) {
            m_last_seconds = *known;
        } else {
            m_last_seconds = read_unchanged(text, size) ? epoch_seconds(QString::fromUtf8(text, size))
                                                        : epoch_seconds(column_as_qt_reads(statement, column));
            m_seen.insert(m_last_stamp, m_last_seconds);
        }
        return m_last_seconds;
    }

private:
    QByteArray m_last_stamp;
    qint64 m_last_seconds = 0;
    QHash<QByteArray, qint64> m_seen;
};

} // namespace

bool valid_non_ascii_utf8(const char* data, std::size_t size) { return simdjson::validate_utf8(data, size); }

QByteArray export_utf8(const QString& text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        QString cleaned = text; // only now: almost every text has no lone surrogate
        for (qsizetype j = i; j < size; ++j) {
            const QChar d = cleaned.at(j);
            if (d.isHighSurrogate() && j + 1 < size && cleaned.at(j + 1).isLowSurrogate())
                ++j;
            else if (d.isSurrogate())
                cleaned[j] = QChar(QChar::ReplacementCharacter);
        }
        return cleaned.toUtf8();
    }
    return text.toUtf8();
}

void Database::visit_for_export(const QList<ExportChoice>& choices, ExportVisitor& visitor) const
{
    QHash<qint64, bool> chosen;
    for (const ExportChoice& choice : choices)
        chosen.insert(choice.category_id, choice.only_unhidden);
    const ReadConnection connection(path());
    sqlite3* sqlite = connection.get();
    const bool utf8_store = stores_utf8(sqlite);
    // The category list's order.
    Statement categories(sqlite, "SELECT id, name FROM categories ORDER BY " LK_THING_ORDER(""));
    Statement rows(sqlite, "SELECT hidden_flag, title, url, created_at, last_open_at FROM bookmarks "
                           "WHERE category_id = ? ORDER BY " LK_THING_ORDER(""));
    sqlite3_stmt* const row = rows.get();
    StampSeconds stamps;
    QByteArray spare_name, spare_title, spare_url;
    while (categories.step(sqlite)) {
        const qint64 id = sqlite3_column_int64(categories.get(), 0);
        const auto choice = chosen.constFind(id);
        if (choice == chosen.constEnd())
            continue;
        const bool only_unhidden = *choice;
        visitor.folder(column_view(categories.get(), 1, utf8_store, spare_name));
        sqlite3_reset(row);
        sqlite3_bind_int64(row, 1, id);
        while (rows.step(sqlite)) {
            if (only_unhidden && sqlite3_column_int(row, 0) != 1)
                continue;
            const QByteArrayView url = column_view(row, 2, utf8_store, spare_url);
            const QByteArrayView title = column_view(row, 1, utf8_store, spare_title);
            const qint64 added = stamps.of(row, 3, utf8_store);
            const qint64 last_visit = stamps.of(row, 4, utf8_store);
            visitor.entry(title, url, added, last_visit);
        }
        visitor.folder_end();
    }
}

} // namespace linkory
