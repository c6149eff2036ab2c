#pragma once

// The multistatus replies of WebDAV servers (PROPFIND), read with Qt's stream
// reader: whatever the namespace prefixes, without building a tree.

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <optional>

namespace linkory {

// One resource of a multistatus reply, from its first href and the properties of
// its propstat with status 200.
struct DavResource {
    QString href; // as sent: an absolute path or a whole address, percent-encoded
    bool collection = false;
    qint64 size = -1; // getcontentlength; -1 when absent
    QDateTime modified; // getlastmodified; invalid when absent
    QString etag; // getetag as sent; empty when absent
};

// Replies listing more resources than this are refused: no folder the program
// writes into holds that many, and every one costs memory.
constexpr int DAV_MAX_RESOURCES = 100000;

// Bounds that keep a hostile reply's cost linear in its size: attributes of one
// element (Qt checks each against the others), elements open at once (each costs
// memory), namespace declarations in scope (each looked up per element), the
// length of a name.
constexpr int DAV_MAX_ATTRIBUTES = 64;
constexpr int DAV_MAX_DEPTH = 32768;
constexpr int DAV_MAX_NAMESPACES = 1024;
constexpr int DAV_MAX_NAME = 1024;

// Whether `body` stays within the bounds above; one pass, no allocation per element.
bool multistatus_within_limits(const QByteArray& body);

// The resources of a reply, or nullopt when the body is no well-formed
// DAV:multistatus document, lists more than DAV_MAX_RESOURCES, passes the bounds
// above, or is not read before `deadline`.
std::optional<QList<DavResource>> parse_multistatus(const QByteArray& body,
                                                    QDeadlineTimer deadline = QDeadlineTimer::Forever);

// The request body of a PROPFIND asking for what parse_multistatus reads.
QByteArray propfind_body();

} // namespace linkory
