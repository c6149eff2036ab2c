#pragma once

// Requests to a WebDAV server with Qt Network, never blocking: each request has
// an idle and an overall time limit and a bound on what it reads, answers the
// server's Basic or Digest challenge, follows redirects only on the same host
// (with its own method, body and a rebased Destination), accepts a certificate
// the system does not trust only when it was pinned, and answers once through
// its callback.

#include "core/backup/webdav_auth.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace linkory {

// Why a request got no usable HTTP answer.
enum class DavFailure {
    None,           // an HTTP status came (it may still be an error status)
    Timeout,        // no byte within the idle limit, or the overall limit passed
    Tls,            // certificate or handshake
    Refused,        // nobody listens there
    HostNotFound,
    Dropped,        // the connection closed before the answer was whole
    OffHostRedirect,
    TooLarge,       // the answer is larger than the request allows
    Cancelled,
    Network,        // anything else below HTTP
};

// The certificate a server showed that the system does not trust.
struct DavCertificate {
    QByteArray sha256; // hex, lower case; empty when no certificate was seen
    QString subject;
    QString issuer;
    QDateTime valid_from;
    QDateTime valid_until;
    QString host_port; // "host:port" it was shown for
    bool changed = false; // another certificate was pinned for this server
};

struct DavReply {
    int status = 0; // the HTTP status; 0 when none came
    QByteArray body;
    QByteArray content_type;
    DavFailure failure = DavFailure::None;
    QString detail; // Qt's wording of a failure below HTTP (for the log)
    QUrl redirect_target; // for OffHostRedirect
    QUrl url; // where the answer came from, after the redirects followed
    bool moved = false; // the server redirected the request (on its own host)
    DavCertificate certificate; // for Tls: the untrusted certificate, when one was shown
    int retry_after_secs = -1; // the server's Retry-After in seconds, when it sent one
};

struct DavTimeouts {
    int idle_ms = 30000;
    int total_ms = 10 * 60 * 1000;
};

// The folder the program writes into: an http(s) address ending in "/", with
// neither account nor query; the account travels separately.
struct DavTarget {
    QUrl folder;
    QString user;
    QString password;
    DavTimeouts timeouts;
    // Certificates the user chose to trust: "host:port" → SHA-256 (hex, lower case).
    QHash<QString, QByteArray> pinned;
};

// "host:port" of an address, the key of a pinned certificate.
QString webdav_host_port(const QUrl& url);
// "AB:CD:…" for the user.
QString webdav_fingerprint_display(const QByteArray& sha256_hex);
// A fingerprint as typed (hex, with or without ":" or blanks); empty when it is none.
QByteArray webdav_parse_fingerprint(const QString& text);
// The pins as stored in a setting ("host:port=hex" lines) and back.
QHash<QString, QByteArray> webdav_parse_pins(const QString& text);
QString webdav_pins_text(const QHash<QString, QByteArray>& pins);

// The folder address typed by the user, normalised; nullopt with a message for
// the user when it is no http(s) address of a folder.
std::optional<QUrl> webdav_folder_url(const QString& text, QString* error);
// A plain http address to anything but this machine: the password would travel readable.
bool webdav_needs_plain_http_consent(const QUrl& url);
// The address as shown to the user and in the log: no account, no password.
QString webdav_display(const QUrl& url);
// `name` (one path segment, unencoded) inside `folder`.
QUrl webdav_child(const QUrl& folder, const QString& name);

class WebDavClient : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const DavReply&)>;
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit WebDavClient(DavTarget target, QObject* parent = nullptr);
    ~WebDavClient() override;

    const DavTarget& target() const { return m_target; }

    // Sends `verb` to `url`; `done` runs once on this thread, from the event loop,
    // unless the client is destroyed first. An answer longer than `reply_limit`
    // bytes is cut off as TooLarge.
    void send(const QByteArray& verb, const QUrl& url, const Headers& headers, const QByteArray& body,
              qint64 reply_limit, Done done);
    // Ends every request under way; each answers Cancelled.
    void cancel();
    bool busy() const { return !m_replies.isEmpty(); }

Q_SIGNALS:
    // Bytes sent or received by the request under way, and their total when known (else -1).
    void transferred(qint64 done, qint64 total);

private:
    struct Call;
    void dispatch(const std::shared_ptr<Call>& call);

    DavTarget m_target;
    DavAuth m_auth;
    QNetworkAccessManager m_manager;
    QList<QPointer<QNetworkReply>> m_replies;
};

} // namespace linkory
