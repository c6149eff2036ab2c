#include "core/imports/html_export.h"

#include "core/shell/address.h"
#include "core/shell/errors.h"
#include "core/store/db.h"

#include <QDateTime>
#include <QHash>
#include <QSaveFile>
#include <QVariant>

#include <simdjson.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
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

// Most addresses are ASCII: checked here without the validator's call.
bool ascii(const char* data, std::size_t size)
{
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        seen |= word;
    }
    for (; i < size; ++i)
        seen |= static_cast<uchar>(data[i]);
    return (seen & 0x8080808080808080ULL) == 0;
}

bool valid_utf8(const char* data, std::size_t size)
{
    return ascii(data, size) || simdjson::validate_utf8(data, size);
}

// Stored UTF-8 that SQLite turns into UTF-16 (what Qt's driver reads) without a
// change: valid, and without U+FFFE or U+FFFF, which SQLite reads as U+FFFD.
bool read_unchanged(const char* data, std::size_t size)
{
    if (ascii(data, size))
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

bool plainly_web(QByteArrayView url)
{
    return url.startsWith("https://") || url.startsWith("http://");
}

// ---- writing ----

// The output, written through a pointer: QByteArray's appends check and grow on
// every call. With a file it is a window that is written out whenever it fills,
// so a large export touches no more fresh memory than the window.
class Writer {
public:
    explicit Writer(qsizetype reserve, QIODevice* file = nullptr) : m_file(file)
    {
        m_out.resize(reserve);
        m_at = m_out.data();
        m_end = m_at + reserve;
    }
    // Room for `size` more bytes; every put below stays within what was asked.
    void need(qsizetype size)
    {
        if (m_end - m_at < size)
            make_room(size);
    }
    void put(char c) { *m_at++ = c; }
    void put(const char* data, std::size_t size)
    {
        std::memcpy(m_at, data, size);
        m_at += size;
    }
    template <std::size_t N> void put(const char (&literal)[N]) { put(literal, N - 1); }
    void put_number(qint64 value) { m_at = std::to_chars(m_at, m_end, value).ptr; }
    QByteArray take()
    {
        m_out.truncate(m_at - m_out.data());
        return std::move(m_out);
    }
    // With a file: writes out what is left; false when a write failed.
    bool finish()
    {
        flush();
        return m_written;
    }

private:
    void flush()
    {
        const qsizetype used = m_at - m_out.data();
        if (m_written && used > 0)
            m_written = m_file->write(m_out.constData(), used) == used;
        m_at = m_out.data();
    }
    void make_room(qsizetype size)
    {
        if (m_file)
            flush();
        if (m_end - m_at >= size)
            return;
        const qsizetype used = m_at - m_out.data();
        m_out.resize(std::max(m_out.size() * 2, used + size));
        m_at = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }

    QIODevice* m_file;
    bool m_written = true;
    QByteArray m_out;
    char* m_at = nullptr;
    char* m_end = nullptr;
};

// The part of the file built before it is written out.
constexpr qsizetype WINDOW = 256 * 1024;

// Any field grows at most sixfold ("\"" -> "&quot;").
constexpr qsizetype GROWTH = 6;

enum ByteKind : uchar { COPY, SPACE, LT, GT, AMP, QUOT, LEAD_C2, LEAD_E2, PERCENT, CHARREF };

constexpr auto text_kinds = [] {
    std::array<uchar, 256> kinds{};
    for (int b = 0; b < 0x20; ++b)
        kinds[b] = SPACE;
    kinds[0x7F] = SPACE;
    kinds['<'] = LT;
    kinds['>'] = GT;
    kinds['&'] = AMP;
    kinds['"'] = QUOT;
    kinds[0xC2] = LEAD_C2; // U+0080..U+00BF: the C1 controls among them
    kinds[0xE2] = LEAD_E2; // U+2000..U+2FFF: the line and paragraph separators among them
    return kinds;
}();

constexpr auto address_kinds = [] {
    std::array<uchar, 256> kinds = text_kinds;
    for (int b = 0; b < 0x20; ++b)
        kinds[b] = CHARREF;
    kinds[0x7F] = CHARREF;
    kinds[0] = PERCENT; // no character reference stands for NUL
    return kinds;
}();

bool put_escape(Writer& out, uchar kind)
{
    switch (kind) {
    case LT:
        out.put("&lt;");
        return true;
    case GT:
        out.put("&gt;");
        return true;
    case AMP:
        out.put("&amp;");
        return true;
    case QUOT:
        out.put("&quot;");
        return true;
    default:
        return false;
    }
}

// Valid UTF-8 on one line: controls (C0, DEL, C1) and the Unicode line breaks
// become spaces, then escaped for HTML.
void put_valid_text(Writer& out, const char* data, std::size_t size)
{
    out.need(qsizetype(size) * GROWTH);
    const auto* p = reinterpret_cast<const uchar*>(data);
    const uchar* const end = p + size;
    while (p < end) {
        const uchar* run = p;
        while (p < end && text_kinds[*p] == COPY)
            ++p;
        out.put(reinterpret_cast<const char*>(run), p - run);
        if (p == end)
            break;
        const uchar kind = text_kinds[*p];
        if (kind == SPACE) {
            out.put(' ');
            ++p;
        } else if (kind == LEAD_C2) { // valid, so a continuation byte follows
            if (p[1] <= 0x9F)
                out.put(' ');
            else
                out.put(reinterpret_cast<const char*>(p), 2);
            p += 2;
        } else if (kind == LEAD_E2) {
            if (p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9))
                out.put(' ');
            else
                out.put(reinterpret_cast<const char*>(p), 3);
            p += 3;
        } else {
            put_escape(out, kind);
            ++p;
        }
    }
}

// An address as stored, in UTF-8 like the file's other texts, so that reading the
// file back gives the same address. Only what breaks the attribute or its line is
// escaped: & < > " as entities, controls and line separators as character
// references, which an HTML reader turns back into the same character. NUL and the
// C1 controls have none (a reader maps &#128;..&#159; to other letters): those
// bytes are percent-encoded.
void put_valid_address(Writer& out, const char* data, std::size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    out.need(qsizetype(size) * GROWTH);
    const auto* p = reinterpret_cast<const uchar*>(data);
    const uchar* const end = p + size;
    const auto put_charref = [&out](unsigned code) {
        out.put("&#");
        out.put_number(code);
        out.put(';');
    };
    while (p < end) {
        const uchar* run = p;
        while (p < end && address_kinds[*p] == COPY)
            ++p;
        out.put(reinterpret_cast<const char*>(run), p - run);
        if (p == end)
            break;
        const uchar kind = address_kinds[*p];
        if (kind == CHARREF) {
            put_charref(*p);
            ++p;
        } else if (kind == PERCENT) {
            out.put('%');
            out.put(hex[*p >> 4]);
            out.put(hex[*p & 0xF]);
            ++p;
        } else if (kind == LEAD_C2) { // valid, so a continuation byte follows
            if (p[1] <= 0x9F) {
                for (int i = 0; i < 2; ++i) {
                    out.put('%');
                    out.put(hex[p[i] >> 4]);
                    out.put(hex[p[i] & 0xF]);
                }
            } else {
                out.put(reinterpret_cast<const char*>(p), 2);
            }
            p += 2;
        } else if (kind == LEAD_E2) {
            if (p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9))
                put_charref(p[2] == 0xA8 ? 0x2028 : 0x2029);
            else
                out.put(reinterpret_cast<const char*>(p), 3);
            p += 3;
        } else {
            put_escape(out, kind);
            ++p;
        }
    }
}

// A field that is not valid UTF-8 is read as QString::fromUtf8() reads it.
void put_text(Writer& out, QByteArrayView text)
{
    if (valid_utf8(text.constData(), text.size())) {
        put_valid_text(out, text.constData(), text.size());
    } else {
        const QByteArray fixed = QString::fromUtf8(text).toUtf8();
        put_valid_text(out, fixed.constData(), fixed.size());
    }
}

void put_address(Writer& out, QByteArrayView url)
{
    if (valid_utf8(url.constData(), url.size())) {
        put_valid_address(out, url.constData(), url.size());
    } else {
        const QByteArray fixed = QString::fromUtf8(url).toUtf8();
        put_valid_address(out, fixed.constData(), fixed.size());
    }
}

void put_head(Writer& out)
{
    out.need(400);
    out.put("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
            "<!-- This is an automatically generated file.\n"
            "     It will be read and overwritten.\n"
            "     DO NOT EDIT! -->\n"
            "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
            "<TITLE>Bookmarks</TITLE>\n"
            "<H1>Bookmarks</H1>\n"
            "<DL><p>\n");
}

void put_folder_start(Writer& out, QByteArrayView name)
{
    out.need(16);
    out.put("    <DT><H3>");
    put_text(out, name);
    out.need(32);
    out.put("</H3>\n    <DL><p>\n");
}

void put_entry(Writer& out, QByteArrayView title, QByteArrayView url, qint64 added, qint64 last_visit)
{
    out.need(32);
    out.put("        <DT><A HREF=\"");
    put_address(out, url);
    out.need(80);
    out.put('"');
    if (added > 0) {
        out.put(" ADD_DATE=\"");
        out.put_number(added);
        out.put('"');
    }
    if (last_visit > 0) {
        out.put(" LAST_VISIT=\"");
        out.put_number(last_visit);
        out.put('"');
    }
    out.put('>');
    put_text(out, title);
    out.need(8);
    out.put("</A>\n");
}

void put_folder_end(Writer& out)
{
    out.need(16);
    out.put("    </DL><p>\n");
}

void put_tail(Writer& out)
{
    out.need(16);
    out.put("</DL><p>\n");
}

void put_document(Writer& out, const QList<ExportCategory>& categories)
{
    put_head(out);
    for (const ExportCategory& category : categories) {
        put_folder_start(out, category.name);
        for (const ExportBookmark& mark : category.bookmarks)
            put_entry(out, mark.title, mark.url, mark.added, mark.last_visit);
        put_folder_end(out);
    }
    put_tail(out);
}

// The chosen categories in the order of the category list, each one's bookmarks
// in its order, handed to `sink` as they are read: folder(name), then entry(title,
// url, added, last_visit) or script() for each bookmark, then folder_end(). The
// texts are views that hold until the sink returns.
template <typename Sink>
void read_for_export(const Database& db, const QList<ExportChoice>& choices, Sink& sink)
{
    QHash<qint64, bool> chosen;
    for (const ExportChoice& choice : choices)
        chosen.insert(choice.category_id, choice.only_unhidden);
    const ReadConnection connection(db.path());
    sqlite3* sqlite = connection.get();
    const bool utf8_store = stores_utf8(sqlite);
    Statement categories(sqlite, "SELECT id, name FROM categories ORDER BY sort, id"); // the category list's order
    Statement rows(sqlite, "SELECT hidden_flag, title, url, created_at, last_open_at FROM bookmarks "
                           "WHERE category_id = ? ORDER BY sort, id");
    sqlite3_stmt* const row = rows.get();
    StampSeconds stamps;
    QByteArray spare_name, spare_title, spare_url;
    while (categories.step(sqlite)) {
        const qint64 id = sqlite3_column_int64(categories.get(), 0);
        const auto choice = chosen.constFind(id);
        if (choice == chosen.constEnd())
            continue;
        const bool only_unhidden = *choice;
        sink.folder(column_view(categories.get(), 1, utf8_store, spare_name));
        sqlite3_reset(row);
        sqlite3_bind_int64(row, 1, id);
        while (rows.step(sqlite)) {
            if (only_unhidden && sqlite3_column_int(row, 0) != 1)
                continue;
            const QByteArrayView url = column_view(row, 2, utf8_store, spare_url);
            if (!plainly_web(url) && is_script_address(QString::fromUtf8(url))) {
                sink.script();
                continue;
            }
            const QByteArrayView title = column_view(row, 1, utf8_store, spare_title);
            const qint64 added = stamps.of(row, 3, utf8_store);
            const qint64 last_visit = stamps.of(row, 4, utf8_store);
            sink.entry(title, url, added, last_visit);
        }
        sink.folder_end();
    }
}

} // namespace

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

QList<ExportCategory> collect_for_export(const Database& db, const QList<ExportChoice>& choices)
{
    struct Collect {
        QList<ExportCategory> out;
        void folder(QByteArrayView name) { out.append(ExportCategory{name.toByteArray(), {}}); }
        void entry(QByteArrayView title, QByteArrayView url, qint64 added, qint64 last_visit)
        {
            out.last().bookmarks.append({title.toByteArray(), url.toByteArray(), added, last_visit});
        }
        void script() { ++out.last().scripts_left_out; }
        void folder_end() {}
    } collect;
    read_for_export(db, choices, collect);
    return std::move(collect.out);
}

QByteArray netscape_html(const QList<ExportCategory>& categories)
{
    // Enough for the usual texts; the writer grows for hostile ones.
    qsizetype size = 400;
    for (const ExportCategory& category : categories) {
        size += 64 + category.name.size() * 2;
        for (const ExportBookmark& mark : category.bookmarks)
            size += 80 + (mark.title.size() + mark.url.size()) * 2;
    }
    Writer out(size);
    put_document(out, categories);
    return out.take();
}

namespace {

// The file may hold hidden categories' bookmarks: this user's alone, whatever the umask.
void keep_private(QSaveFile& file) { file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); }

} // namespace

Outcome<> write_netscape_file(const QString& path, const QList<ExportCategory>& categories)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Outcome<>::failed(file.errorString());
    keep_private(file);
    Writer out(WINDOW, &file);
    put_document(out, categories);
    if (!out.finish()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return Outcome<>::failed(reason);
    }
    if (!file.commit())
        return Outcome<>::failed(file.errorString());
    return Outcome<>::done();
}

Outcome<ExportCount> export_netscape_file(const QString& path, const Database& db, const QList<ExportChoice>& choices)
{
    using Result = Outcome<ExportCount>;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Result::failed(file.errorString());
    keep_private(file);
    struct Stream {
        Writer out;
        ExportCount count;
        void folder(QByteArrayView name) { put_folder_start(out, name); }
        void entry(QByteArrayView title, QByteArrayView url, qint64 added, qint64 last_visit)
        {
            put_entry(out, title, url, added, last_visit);
            ++count.bookmarks;
        }
        void script() { ++count.scripts_left_out; }
        void folder_end() { put_folder_end(out); }
    } stream{Writer(WINDOW, &file), {}};
    put_head(stream.out);
    read_for_export(db, choices, stream); // a store that fails throws; the file is then never committed
    put_tail(stream.out);
    if (!stream.out.finish()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return Result::failed(reason);
    }
    if (!file.commit())
        return Result::failed(file.errorString());
    return Result::done(stream.count);
}

} // namespace linkory
