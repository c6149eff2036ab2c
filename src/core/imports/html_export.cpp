#include "core/imports/html_export.h"

#include "core/shell/address.h"
#include "core/shell/errors.h"
#include "core/store/db.h"

#include <QSaveFile>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace linkory {

namespace {

bool plainly_web(QByteArrayView url)
{
    return url.startsWith("https://") || url.startsWith("http://");
}

// The store's rows as the export takes them: script addresses an older store
// still holds are counted and left out.
template <typename Sink>
class ExportReader final : public ExportVisitor {
public:
    explicit ExportReader(Sink& sink) : m_sink(sink) {}
    void folder(QByteArrayView name) override { m_sink.folder(name); }
    void entry(QByteArrayView title, QByteArrayView url, qint64 added, qint64 last_visit) override
    {
        if (!plainly_web(url) && is_script_address(QString::fromUtf8(url)))
            m_sink.script();
        else
            m_sink.entry(title, url, added, last_visit);
    }
    void folder_end() override { m_sink.folder_end(); }

private:
    Sink& m_sink;
};

template <typename Sink>
void read_for_export(const Database& db, const QList<ExportChoice>& choices, Sink& sink)
{
    ExportReader<Sink> reader(sink);
    db.visit_for_export(choices, reader);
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

} // namespace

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
