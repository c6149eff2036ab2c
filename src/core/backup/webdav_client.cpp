/*
 * Sends WebDAV requests without blocking and reports the end of each through a queued callback.
 * send() packs the request into a shared Call, and dispatch() makes one HTTP exchange of it. The
 * finished handler then answers a challenge or follows a redirect by dispatching the same Call
 * again, or else builds the DavReply. Call keeps what must last across attempts, such as the
 * counters and the clock, while Pending starts afresh with each exchange. The free functions bring
 * addresses and fingerprints into one form, so that pins can be compared as plain bytes.
 */
#include "core/backup/webdav_client.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <climits>
#include <memory>

namespace linkory {

namespace {

// Counted over the whole call: five redirects are followed, and a sixth ends it as a Network
// failure.
constexpr int MAX_REDIRECTS = 5;
// Qt reads ahead no more than this: a body past its limit is stopped as it arrives.
constexpr qint64 READ_BUFFER = 256 * 1024;

// What one attempt (one HTTP exchange) keeps while it runs.
struct Pending {
    QByteArray body;
    // Why this client itself stopped the exchange. It outranks Qt's error, because after abort()
    // Qt reports a cancelled operation whatever the reason was.
    DavFailure forced = DavFailure::None;
    DavCertificate certificate;
    // Both timers are children of the reply and are deleted with it, so these pointers are good
    // only as long as the reply lives.
    QTimer* idle = nullptr;
    QTimer* total = nullptr;
};

// The request line's target exactly as Qt writes it: a Digest answer must name it.
QByteArray request_uri(const QUrl& url)
{
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded |
                                   QUrl::RemoveScheme | QUrl::RemoveAuthority);
    QUrl copy = url;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

// `destination` moved as `from` moved to `to`: the part the two paths share at
// their ends stays, what precedes it in `from` is replaced by what precedes it in `to`.
QByteArray rebased_destination(const QByteArray& destination, const QUrl& from, const QUrl& to)
{
    const QUrl dest(QString::fromLatin1(destination), QUrl::StrictMode);
    const QString from_path = from.path(QUrl::FullyEncoded);
    const QString to_path = to.path(QUrl::FullyEncoded);
    // Counts equal characters from the end. For /old/x moved to /gold/x that is 5, "old/x", which
    // begins in the middle of a segment.
    qsizetype common = 0;
    while (common < from_path.size() && common < to_path.size() &&
           from_path.at(from_path.size() - 1 - common) == to_path.at(to_path.size() - 1 - common))
        ++common;
    // Whole segments only.
    const QString from_tail = from_path.right(common);
    const qsizetype slash = from_tail.indexOf(QLatin1Char('/'));
    // Trims the match to begin at a slash. In the example the slash is at index 3, so 5 - 3 leaves
    // 2, "/x"; the prefixes are then /old and /gold, and a destination /old/y becomes /gold/y.
    // Without a slash nothing is shared and the prefixes are the full paths.
    common = slash < 0 ? 0 : common - slash;
    const QString from_prefix = from_path.left(from_path.size() - common);
    const QString to_prefix = to_path.left(to_path.size() - common);
    const QString dest_path = dest.path(QUrl::FullyEncoded);
    // Starting from `to` gives the destination the new scheme, host and port; a query or fragment
    // in the redirect does not belong to it.
    QUrl moved = to;
    moved.setQuery(QString());
    moved.setFragment(QString());
    // A destination outside the old prefix keeps its own path and changes just the server part.
    if (dest.isValid() && dest_path.startsWith(from_prefix))
        moved.setPath(to_prefix + dest_path.mid(from_prefix.size()), QUrl::TolerantMode);
    else
        moved.setPath(dest_path, QUrl::TolerantMode);
    return moved.toEncoded();
}

DavCertificate describe_certificate(const QSslCertificate& certificate, const QUrl& url)
{
    DavCertificate out;
    // toHex() writes lower case, the same form webdav_parse_fingerprint returns, so a pin matches
    // by plain comparison.
    out.sha256 = certificate.digest(QCryptographicHash::Sha256).toHex();
    out.subject = certificate.subjectDisplayName();
    if (out.subject.isEmpty())
        out.subject = certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    out.issuer = certificate.issuerDisplayName();
    out.valid_from = certificate.effectiveDate().toUTC();
    out.valid_until = certificate.expiryDate().toUTC();
    out.host_port = webdav_host_port(url);
    return out;
}

// Takes a number of seconds or a date. Negative numbers and past dates become 0, and text that is
// neither gives -1, the same value as for a missing header.
int retry_after_of(const QByteArray& value)
{
    bool ok = false;
    const int secs = value.trimmed().toInt(&ok);
    if (ok)
        return std::max(0, secs);
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(value.trimmed()), Qt::RFC2822Date);
    return when.isValid() ? static_cast<int>(std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(when))) : -1;
}

bool same_origin(const QUrl& from, const QUrl& to)
{
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    const QString from_scheme = from.scheme().toLower();
    const QString to_scheme = to.scheme().toLower();
    // Staying on https, or moving up to it; never down to plain http.
    if (to_scheme == QLatin1String("https"))
        return from_scheme == QLatin1String("https") ? from.port(443) == to.port(443) : true;
    return from_scheme == QLatin1String("http") && to_scheme == QLatin1String("http") && from.port(80) == to.port(80);
}

// The cases listed here hold even if a status had already come: a connection lost in the middle of
// a 200 body is Dropped, so the part that arrived does not pass for the whole answer.
DavFailure failure_of(QNetworkReply::NetworkError error, int status)
{
    switch (error) {
    case QNetworkReply::NoError:
        return DavFailure::None;
    case QNetworkReply::ConnectionRefusedError:
        return DavFailure::Refused;
    case QNetworkReply::HostNotFoundError:
        return DavFailure::HostNotFound;
    case QNetworkReply::TimeoutError:
        return DavFailure::Timeout;
    case QNetworkReply::RemoteHostClosedError:
        return DavFailure::Dropped;
    case QNetworkReply::SslHandshakeFailedError:
        return DavFailure::Tls;
    case QNetworkReply::OperationCanceledError:
        return DavFailure::Cancelled;
    default:
        break;
    }
    // Errors from an HTTP status (401, 404, 507…) carry that status; the rest happened below HTTP.
    const bool from_status = error >= QNetworkReply::ContentAccessDenied && error != QNetworkReply::ProtocolFailure &&
                             error != QNetworkReply::ProtocolUnknownError;
    // A 404 therefore gives None and the caller reads the status. The two protocol errors excluded
    // above lie in the same numeric range of Qt's enum but do not stem from a status.
    return from_status && status > 0 ? DavFailure::None : DavFailure::Network;
}

} // namespace

std::optional<QUrl> webdav_folder_url(const QString& text, QString* error)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        if (error)
            *error = QStringLiteral("请填写 WebDAV 地址。");
        return std::nullopt;
    }
    QUrl url(trimmed, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        if (error)
            *error = QStringLiteral("WebDAV 地址要以 https:// 开头，例如 https://dav.example.com/dav/备份/");
        return std::nullopt;
    }
    url.setScheme(scheme);
    url = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // A folder: without its final "/" many servers answer with a redirect first.
    const QString path = url.path(QUrl::FullyEncoded);
    // The encoded path is set in TolerantMode, so an existing %20 stays as it is and is not
    // encoded a second time. An address without a path gets "/".
    if (!path.endsWith(QLatin1Char('/')))
        url.setPath(path + QLatin1Char('/'), QUrl::TolerantMode);
    return url;
}

bool webdav_needs_plain_http_consent(const QUrl& url)
{
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = url.host().toLower();
    // A name under ".localhost" is this machine only when it resolves so; nobody asks here.
    if (host == QLatin1String("localhost"))
        return false;
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

QString webdav_display(const QUrl& url) { return url.toDisplayString(QUrl::RemoveUserInfo); }

QUrl webdav_child(const QUrl& folder, const QString& name)
{
    QUrl child = folder;
    QString path = folder.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // Percent-encoding also covers "/" and "%", so a name such as "a b/c" stays one segment,
    // a%20b%2Fc, and cannot reach into another folder.
    child.setPath(path + QString::fromLatin1(QUrl::toPercentEncoding(name)), QUrl::TolerantMode);
    return child;
}

QString webdav_host_port(const QUrl& url)
{
    const int port = url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    return url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

QString webdav_fingerprint_display(const QByteArray& sha256_hex)
{
    QString out;
    for (qsizetype i = 0; i < sha256_hex.size(); i += 2) {
        if (!out.isEmpty())
            out += QLatin1Char(':');
        out += QString::fromLatin1(sha256_hex.mid(i, 2)).toUpper();
    }
    return out;
}

QByteArray webdav_parse_fingerprint(const QString& text)
{
    QByteArray hex;
    for (const QChar c : text) {
        if (c == u':' || c.isSpace())
            continue;
        // toLatin1() gives 0 for a character outside Latin-1, which the hex check below rejects.
        const char l = c.toLower().toLatin1();
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f')))
            return {};
        hex += l;
    }
    // A SHA-256 has 32 bytes, hence 64 digits; a shorter or longer entry counts as no fingerprint.
    return hex.size() == 64 ? hex : QByteArray();
}

QHash<QString, QByteArray> webdav_parse_pins(const QString& text)
{
    QHash<QString, QByteArray> pins;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Hex digits contain no "=", so the last one separates key and value. A line without it
        // gives -1 and is dropped by the check below, as are an empty key and a malformed
        // fingerprint. If a key occurs twice, the later line wins.
        const qsizetype equals = line.lastIndexOf(QLatin1Char('='));
        const QByteArray sha = webdav_parse_fingerprint(line.mid(equals + 1));
        if (equals > 0 && !sha.isEmpty())
            pins.insert(line.left(equals).trimmed().toLower(), sha);
    }
    return pins;
}

QString webdav_pins_text(const QHash<QString, QByteArray>& pins)
{
    QStringList lines;
    for (auto it = pins.begin(); it != pins.end(); ++it)
        lines << it.key() + QLatin1Char('=') + QString::fromLatin1(it.value());
    // QHash has no fixed order; sorting makes equal pins give equal text.
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

// One request as the caller made it, through its redirects and challenges.
struct WebDavClient::Call {
    QByteArray verb;
    QUrl url;
    Headers headers;
    QByteArray body;
    // Applies to the body of each exchange, including those of a 401 or a redirect on the way.
    qint64 limit = 0;
    Done done;
    int redirects = 0;
    int challenges = 0;
    bool moved = false;
    // Started once in send() and not again, so the overall limit covers all redirects and
    // challenges together.
    QElapsedTimer clock;
};

// m_target is declared before m_auth in the class, so the account is read after the target has
// been moved in. Swapping the two declarations would read an unset member.
WebDavClient::WebDavClient(DavTarget target, QObject* parent)
    : QObject(parent), m_target(std::move(target)), m_auth(m_target.user, m_target.password)
{
    // Qt's own answer to a challenge (authenticationRequired) is never given: it
    // would write a Chinese password in Latin-1, and its state would fight the
    // header set here. Unanswered, a 401 simply ends the reply.
}

WebDavClient::~WebDavClient()
{
    // Nobody is told any more: the callbacks belong to whoever is going away with us.
    for (const QPointer<QNetworkReply>& reply : std::as_const(m_replies)) {
        if (reply) {
            // abort() emits finished() at once, and that handler would use this half-destroyed
            // object and perhaps dispatch again. The connections therefore have to go before the
            // abort.
            disconnect(reply, nullptr, this, nullptr);
            for (QTimer* timer : reply->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
                disconnect(timer, nullptr, this, nullptr);
            reply->abort();
        }
    }
}

void WebDavClient::send(const QByteArray& verb, const QUrl& url, const Headers& headers, const QByteArray& body,
                        qint64 reply_limit, Done done)
{
    auto call = std::make_shared<Call>();
    call->verb = verb;
    call->url = url;
    call->headers = headers;
    call->body = body;
    call->limit = reply_limit;
    call->done = std::move(done);
    call->clock.start();
    dispatch(call);
}

// Runs one exchange for the call's current URL. The finished handler comes back here with the same
// Call, which its lambda keeps alive until then.
void WebDavClient::dispatch(const std::shared_ptr<Call>& call)
{
    QNetworkRequest request(call->url);
    // Qt must not follow redirects itself: the finished handler checks the origin and rebases the
    // Destination first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    for (const auto& [name, value] : call->headers)
        request.setRawHeader(name, value);
    // Made anew for each attempt, because a Digest answer depends on the method and the path, and
    // a redirect changes the path. An empty value sends the request without credentials.
    const QByteArray authorization = m_auth.header(call->verb, request_uri(call->url));
    const bool sent_credentials = !authorization.isEmpty();
    if (sent_credentials)
        request.setRawHeader(QByteArrayLiteral("Authorization"), authorization);

    // A null body means a request with no body at all; an empty but non-null one is still passed
    // on as data of length zero.
    QNetworkReply* reply = call->body.isNull() ? m_manager.sendCustomRequest(request, call->verb)
                                               : m_manager.sendCustomRequest(request, call->verb, call->body);
    reply->setReadBufferSize(READ_BUFFER);
    m_replies.append(reply);

    auto pending = std::make_shared<Pending>();
    pending->idle = new QTimer(reply);
    pending->idle->setSingleShot(true);
    pending->total = new QTimer(reply);
    pending->total->setSingleShot(true);
    // What earlier attempts used is taken off: with a limit of 600000 ms and 590000 gone, 10000
    // remain. The minimum of 1 lets a used-up limit still end as a Timeout through the timer.
    const qint64 left = std::max<qint64>(1, m_target.timeouts.total_ms - call->clock.elapsed());

    const auto stop_with = [reply, pending](DavFailure failure) {
        // The first reason wins. It has to be stored before abort(), which runs the finished
        // handler before it returns.
        if (pending->forced == DavFailure::None)
            pending->forced = failure;
        reply->abort();
    };
    const auto alive = [this, pending](qint64 done_bytes, qint64 total_bytes) {
        // Progress in either direction restarts the idle limit, so a long upload is not cut off
        // while bytes keep moving.
        pending->idle->start(m_target.timeouts.idle_ms);
        Q_EMIT transferred(done_bytes, total_bytes);
    };
    const qint64 limit = call->limit;
    connect(pending->idle, &QTimer::timeout, this, [stop_with]() { stop_with(DavFailure::Timeout); });
    connect(pending->total, &QTimer::timeout, this, [stop_with]() { stop_with(DavFailure::Timeout); });
    connect(reply, &QNetworkReply::uploadProgress, this, alive);
    connect(reply, &QNetworkReply::downloadProgress, this, alive);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, pending, stop_with, limit]() {
        bool ok = false;
        // An announced length over the limit stops the exchange before its body is read. Without a
        // usable Content-Length, the running count in readyRead does this job. The reservation
        // cannot exceed the limit either.
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && announced > limit)
            stop_with(DavFailure::TooLarge);
        else if (ok && announced > 0 && pending->body.isEmpty())
            pending->body.reserve(announced);
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, pending, stop_with, limit]() {
        if (pending->forced != DavFailure::None)
            return;
        // With a limit of 100 and 90 bytes held, 10 more are taken and 11 end the exchange, so a
        // body of exactly the limit passes.
        const qint64 room = limit - pending->body.size();
        if (reply->bytesAvailable() > room) {
            stop_with(DavFailure::TooLarge);
            return;
        }
        pending->body += reply->readAll();
    });
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply, pending, stop_with](const QList<QSslError>& errors) {
        QSslCertificate peer = reply->sslConfiguration().peerCertificate();
        // When the connection has no peer certificate to offer, the first one found in the errors
        // stands in, so that the user can be shown something to decide on.
        for (const QSslError& error : errors) {
            if (peer.isNull())
                peer = error.certificate();
        }
        const QUrl url = reply->url();
        const QByteArray pinned = m_target.pinned.value(webdav_host_port(url));
        if (!peer.isNull()) {
            pending->certificate = describe_certificate(peer, url);
            if (!pinned.isEmpty() && pinned == pending->certificate.sha256) {
                // The user's own choice for this server: nothing else about the chain matters.
                reply->ignoreSslErrors();
                return;
            }
            // A pin exists for this host and port, but the server showed a different certificate.
            pending->certificate.changed = !pinned.isEmpty();
        }
        // Also reached when no certificate could be read; the one in the reply then has an empty
        // sha256.
        stop_with(DavFailure::Tls);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, pending, call, sent_credentials]() {
        pending->idle->stop();
        pending->total->stop();
        // Removed before any new dispatch and before the callback is queued, so busy() may already
        // be false when `done` runs.
        m_replies.removeAll(reply);
        // This code runs inside a signal of the reply, so the reply cannot be deleted directly.
        reply->deleteLater();
        if (pending->forced == DavFailure::None) {
            // Bytes may still be waiting that no readyRead handler took, and the same limit
            // applies to them.
            if (reply->bytesAvailable() > call->limit - pending->body.size())
                pending->forced = DavFailure::TooLarge;
            else
                pending->body += reply->readAll();
        }
        DavReply result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        result.status = status.isValid() ? status.toInt() : 0;
        result.content_type = reply->rawHeader(QByteArrayLiteral("Content-Type"));
        result.failure = pending->forced != DavFailure::None ? pending->forced : failure_of(reply->error(), result.status);
        result.url = reply->url();
        result.moved = call->moved;
        // At most three challenges are answered per call. If m_auth has no further answer, the 401
        // goes to the caller as a status with failure None.
        if (result.failure == DavFailure::None && result.status == 401 && call->challenges < 3 &&
            m_auth.answer(reply->rawHeader(QByteArrayLiteral("WWW-Authenticate")), sent_credentials)) {
            ++call->challenges;
            dispatch(call);
            return;
        }
        const int status_code = result.status;
        // Other 3xx statuses, and these four without a Location, reach the caller as plain
        // statuses.
        if (result.failure == DavFailure::None &&
            (status_code == 301 || status_code == 302 || status_code == 307 || status_code == 308) &&
            reply->hasRawHeader(QByteArrayLiteral("Location"))) {
            const QUrl to =
                reply->url().resolved(QUrl::fromEncoded(reply->rawHeader(QByteArrayLiteral("Location")).trimmed()));
            if (!to.isValid() || !same_origin(reply->url(), to)) {
                result.failure = DavFailure::OffHostRedirect;
                result.redirect_target = to;
            } else if (call->redirects >= MAX_REDIRECTS) {
                result.failure = DavFailure::Network;
                result.detail = QStringLiteral("too many redirects");
            } else {
                // Its own method and body again; a MOVE's destination moves along.
                for (auto& [name, value] : call->headers) {
                    // Needs the old address in call->url, so this loop has to come before the
                    // assignment below.
                    if (name.compare("Destination", Qt::CaseInsensitive) == 0)
                        value = rebased_destination(value, call->url, to);
                }
                call->url = to;
                call->moved = true;
                ++call->redirects;
                dispatch(call);
                return;
            }
        }
        // These two drop the partial body; other failures hand on what had arrived.
        if (result.failure == DavFailure::TooLarge || result.failure == DavFailure::Timeout)
            pending->body.clear();
        result.body = std::move(pending->body);
        // Keeps a text set above, such as the one for too many redirects.
        if (result.failure != DavFailure::None && result.detail.isEmpty())
            result.detail = reply->errorString();
        if (result.failure == DavFailure::Tls)
            result.certificate = pending->certificate;
        if (reply->hasRawHeader(QByteArrayLiteral("Retry-After")))
            result.retry_after_secs = retry_after_of(reply->rawHeader(QByteArrayLiteral("Retry-After")));
        // From the event loop: a cancel() never runs its callers' code inside itself.
        QMetaObject::invokeMethod(
            this, [done = std::move(call->done), result = std::move(result)]() { done(result); },
            Qt::QueuedConnection);
    });
    // Started without waiting for a first byte, so a server that stays silent from the beginning
    // also runs into the idle limit.
    pending->idle->start(m_target.timeouts.idle_ms);
    pending->total->start(static_cast<int>(std::min<qint64>(left, INT_MAX)));
}

void WebDavClient::cancel()
{
    // Works on a copy, because abort() runs the finished handler, which removes the reply from
    // m_replies during the loop. No forced reason is set, so Qt's own error turns into Cancelled.
    const QList<QPointer<QNetworkReply>> replies = m_replies;
    for (const QPointer<QNetworkReply>& reply : replies) {
        if (reply && reply->isRunning())
            reply->abort();
    }
}

} // namespace linkory
