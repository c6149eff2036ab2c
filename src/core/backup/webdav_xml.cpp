/*
 * Builds the property request sent to a WebDAV server and turns the multistatus answer into a list
 * of resources. The raw bytes are scanned first against limits on nesting, names, attributes and
 * namespaces, and only a body that passes reaches the XML reader. From there the helpers descend
 * from response to propstat to single property, sharing one reader and filling one DavResource. A
 * response without an address or with a bad status is dropped alone, while malformed XML, a
 * crossed limit or an expired deadline refuses the whole answer.
 */
#include "core/backup/webdav_xml.h"

#include <QLocale>
#include <QXmlStreamReader>

#include <cstring>
#include <vector>

namespace linkory {

namespace {

const QString DAV_NS = QStringLiteral("DAV:");

// Compares the namespace, not the prefix, so "D:prop", "d:prop" and an unprefixed "prop" under a
// default "DAV:" namespace all match.
bool is_dav(const QXmlStreamReader& reader, QLatin1String name)
{
    return reader.namespaceUri() == DAV_NS && reader.name() == name;
}

// Text of the current element; stray child elements are skipped, not refused.
QString text_of(QXmlStreamReader& reader)
{
    return reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
}

// "HTTP/1.1 200 OK" → 200; 0 when it says nothing readable.
int status_code(const QString& line)
{
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

void read_resourcetype(QXmlStreamReader& reader, DavResource& into)
{
    // readNextStartElement() returns false at the current element's end tag, so every child must
    // be consumed whole. Without the skip below, the end tag of "collection" would end this loop
    // early.
    while (reader.readNextStartElement()) {
        if (is_dav(reader, QLatin1String("collection")))
            into.collection = true;
        reader.skipCurrentElement();
    }
}

void read_prop(QXmlStreamReader& reader, DavResource& into)
{
    while (reader.readNextStartElement()) {
        if (is_dav(reader, QLatin1String("resourcetype"))) {
            read_resourcetype(reader, into);
        } else if (is_dav(reader, QLatin1String("getcontentlength"))) {
            bool ok = false;
            const qint64 size = text_of(reader).toLongLong(&ok);
            // -1 stands for an unknown size, so an empty or unreadable length is not mistaken for
            // an empty file.
            into.size = ok && size >= 0 ? size : -1;
        } else if (is_dav(reader, QLatin1String("getlastmodified"))) {
            const QString text = text_of(reader);
            QDateTime when = QDateTime::fromString(text, Qt::RFC2822Date);
            if (!when.isValid()) {
                // HTTP's own form, which names its zone "GMT".
                when = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
                // The text was read as local time; this relabels the same clock reading as UTC
                // without shifting it.
                when.setTimeSpec(Qt::UTC);
            }
            into.modified = when.isValid() ? when.toUTC() : QDateTime();
        } else if (is_dav(reader, QLatin1String("getetag"))) {
            into.etag = text_of(reader).left(256);
        } else {
            reader.skipCurrentElement();
        }
    }
}

void read_propstat(QXmlStreamReader& reader, DavResource& into)
{
    // Collected apart from the result because the status may come after the properties it judges.
    DavResource found;
    bool has_prop = false;
    int status = 200; // a propstat without its status line is taken as found
    while (reader.readNextStartElement()) {
        if (is_dav(reader, QLatin1String("prop"))) {
            read_prop(reader, found);
            has_prop = true;
        } else if (is_dav(reader, QLatin1String("status"))) {
            status = status_code(text_of(reader));
        } else {
            reader.skipCurrentElement();
        }
    }
    if (!has_prop || status != 200)
        return;
    // A response may hold several propstats, so only fields actually found are copied: a later one
    // that lacks the size leaves an earlier size in place.
    into.collection = into.collection || found.collection;
    if (found.size >= 0)
        into.size = found.size;
    if (found.modified.isValid())
        into.modified = found.modified;
    if (!found.etag.isEmpty())
        into.etag = found.etag;
}

// False when the response names no resource or reports it missing.
bool read_response(QXmlStreamReader& reader, DavResource& into)
{
    bool has_href = false;
    int status = 200;
    while (reader.readNextStartElement()) {
        // The first non-empty address wins; further ones fall through to the skip at the end.
        if (is_dav(reader, QLatin1String("href")) && !has_href) {
            into.href = text_of(reader);
            has_href = !into.href.isEmpty();
        } else if (is_dav(reader, QLatin1String("propstat"))) {
            read_propstat(reader, into);
        } else if (is_dav(reader, QLatin1String("status"))) {
            status = status_code(text_of(reader));
        } else {
            reader.skipCurrentElement();
        }
    }
    return has_href && status >= 200 && status <= 299;
}

bool is_name_char(char c)
{
    return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '=' && c != '>' && c != '/' && c != '<' &&
           c != '"' && c != '\'';
}

} // namespace

// One pass over the bytes, without judging whether the XML is well formed: mismatched or missing
// end tags pass here and are left to the reader's own error check.
bool multistatus_within_limits(const QByteArray& body)
{
    const char* p = body.constData();
    const char* const end = p + body.size();
    const auto starts = [&](const char* at, const char* text) {
        const size_t n = std::strlen(text);
        return static_cast<size_t>(end - at) >= n && std::memcmp(at, text, n) == 0;
    };
    // Leaves p just after the terminator, or at the end when there is none, which also ends the
    // outer loop.
    const auto skip_past = [&](const char* text) {
        const size_t n = std::strlen(text);
        while (p < end && !(static_cast<size_t>(end - p) >= n && std::memcmp(p, text, n) == 0))
            ++p;
        p = p < end ? p + n : end;
    };
    // The namespace declarations of each open element, innermost last.
    std::vector<int> declared;
    // Always the sum of `declared`: an element with two declarations holding a child with one
    // gives {2, 1} and 3, and the child's end tag brings it back to 2.
    qint64 in_scope = 0;
    while (p < end) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (starts(p, "<!--")) {
            skip_past("-->");
        } else if (starts(p, "<![CDATA[")) {
            skip_past("]]>");
        } else if (starts(p, "<?")) {
            skip_past("?>");
        } else if (starts(p, "<!")) {
            // A declaration (DOCTYPE with its internal subset): quotes and brackets counted.
            int brackets = 0;
            char quote = 0;
            // In <!DOCTYPE a [<!ENTITY b "x>y">]> the first ">" is inside quotes and the second
            // inside the bracket, so only the last one ends the declaration.
            for (++p; p < end; ++p) {
                if (quote) {
                    quote = *p == quote ? 0 : quote;
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                } else if (*p == '[') {
                    ++brackets;
                } else if (*p == ']') {
                    --brackets;
                } else if (*p == '>' && brackets <= 0) {
                    ++p;
                    break;
                }
            }
        } else if (starts(p, "</")) {
            p += 2;
            const char* name = p;
            while (p < end && is_name_char(*p))
                ++p;
            if (p - name > DAV_MAX_NAME)
                return false;
            // A stray end tag finds nothing open, and back() on an empty vector would be
            // undefined.
            if (!declared.empty()) {
                in_scope -= declared.back();
                declared.pop_back();
            }
            while (p < end && *p != '>')
                ++p;
        } else {
            ++p;
            const char* name = p;
            while (p < end && is_name_char(*p))
                ++p;
            if (p - name > DAV_MAX_NAME)
                return false;
            int attributes = 0;
            int namespaces = 0;
            bool closed = false;
            while (p < end) {
                if (*p == '"' || *p == '\'') {
                    // Values are stepped over whole, so a ">" or "xmlns" inside quotes neither
                    // ends the tag nor counts as a declaration.
                    const char quote = *p++;
                    while (p < end && *p != quote)
                        ++p;
                    if (p < end)
                        ++p;
                } else if (*p == '>') {
                    // A self-closed element such as <D:collection/> gets no end tag, so it must
                    // not be pushed below.
                    closed = p > name && p[-1] == '/';
                    ++p;
                    break;
                } else if (is_name_char(*p)) {
                    const char* attribute = p;
                    while (p < end && is_name_char(*p))
                        ++p;
                    if (p - attribute > DAV_MAX_NAME || ++attributes > DAV_MAX_ATTRIBUTES)
                        return false;
                    // Matches both "xmlns" and prefixed forms such as "xmlns:D".
                    if (p - attribute >= 5 && std::memcmp(attribute, "xmlns", 5) == 0)
                        ++namespaces;
                } else {
                    ++p;
                }
            }
            if (!closed) {
                // Tested before the push, so exactly DAV_MAX_DEPTH open elements are still
                // accepted.
                if (static_cast<int>(declared.size()) >= DAV_MAX_DEPTH)
                    return false;
                declared.push_back(namespaces);
                in_scope += namespaces;
                if (in_scope > DAV_MAX_NAMESPACES)
                    return false;
            }
        }
    }
    return true;
}

// An empty list means a readable answer with no usable resource; nullopt means the answer itself
// was refused, and callers rely on the difference.
std::optional<QList<DavResource>> parse_multistatus(const QByteArray& body, QDeadlineTimer deadline)
{
    if (!multistatus_within_limits(body))
        return std::nullopt;
    QXmlStreamReader reader(body);
    if (!reader.readNextStartElement() || !is_dav(reader, QLatin1String("multistatus")))
        return std::nullopt;
    QList<DavResource> resources;
    int seen = 0;
    while (reader.readNextStartElement()) {
        if (!is_dav(reader, QLatin1String("response"))) {
            reader.skipCurrentElement();
            continue;
        }
        // Dropped responses count towards the limit too. The clock is read only at every 256th
        // response (256, 512 and so on).
        if (++seen > DAV_MAX_RESOURCES || ((seen & 255) == 0 && deadline.hasExpired()))
            return std::nullopt;
        DavResource resource;
        if (read_response(reader, resource))
            resources.append(std::move(resource));
    }
    // The loop also stops on a parse error, so without this check a body cut off midway would pass
    // for a complete, shorter listing.
    if (reader.hasError())
        return std::nullopt;
    return resources;
}

// Asks for exactly the four properties read_prop() understands; a new one has to be added in both
// places.
QByteArray propfind_body()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<D:propfind xmlns:D=\"DAV:\"><D:prop>"
                             "<D:resourcetype/><D:getcontentlength/><D:getlastmodified/><D:getetag/>"
                             "</D:prop></D:propfind>\n");
}

} // namespace linkory
