#pragma once

// The multistatus replies of WebDAV servers (PROPFIND), read with Qt's stream
// reader: whatever the namespace prefixes, without building a tree.

#include <QByteArray>
#include <QDateTime>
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

// The resources of a reply, or nullopt when the body is no well-formed
// DAV:multistatus document (or lists more than DAV_MAX_RESOURCES).
std::optional<QList<DavResource>> parse_multistatus(const QByteArray& body);

// The request body of a PROPFIND asking for what parse_multistatus reads.
QByteArray propfind_body();

} // namespace linkory
