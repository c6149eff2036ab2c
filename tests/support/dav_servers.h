#pragma once

// Real WebDAV servers on 127.0.0.1, started by a test (or benchmark) in a private
// directory and stopped with the object: Apache httpd with mod_dav (basic or
// digest authentication, plain http or TLS with a self-signed certificate made
// here), lighttpd's mod_webdav with SHA-256 digest, and rclone's WebDAV server.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

namespace linkory::test {

class DavServer {
public:
    enum class Kind { Apache, ApacheDigest, ApacheTls, Lighttpd, Rclone };

    // nullptr with the reason when the server program is missing or does not start.
    static std::unique_ptr<DavServer> start(Kind kind, QString* why_not);
    ~DavServer();

    // "http://127.0.0.1:PORT/" ("https" for ApacheTls). On Apache, "moved/…"
    // answers with a permanent redirect to "moved-here/…".
    QString base_url() const;
    // ApacheTls: the SHA-256 of its certificate (hex, lower case).
    QByteArray certificate_sha256() const { return m_certificate_sha256; }
    // ApacheTls: a new self-signed certificate, the server restarted on its port.
    bool replace_certificate(QString* why_not);
    // The directory the server stores into.
    QString root() const;
    const QString& name() const { return m_name; }
    const QString user = QStringLiteral("linkory");
    const QString password = QStringLiteral("dav-密码-1");

private:
    DavServer() = default;
    bool wait_until_listening(int timeout_ms);
    bool make_certificate(QString* why_not);
    bool launch(QString* why_not);
    void stop();

    Kind m_kind = Kind::Apache;
    QString m_binary;
    QStringList m_arguments;
    QByteArray m_certificate_sha256;
    QString m_name;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

// A small HTTP server on 127.0.0.1 that answers each request with what the test
// queued: canned bytes, silence, a trickle, or a connection dropped halfway.
class HostileServer : public QTcpServer {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray authorization;
        QByteArray destination;
        QByteArray body;
    };

    HostileServer();
    QString base_url() const; // "http://127.0.0.1:PORT/"

    // Whole responses (status line, headers, body); "Connection: close" is added.
    void queue(int status, const QByteArray& body, const QByteArray& headers = {});
    // A redirect to the request's own path with `from` replaced by `to`.
    void queue_moved(int status, const QByteArray& from, const QByteArray& to);
    // Nothing at all, with the connection kept open.
    void queue_silence();
    // These bytes, then the connection is cut.
    void queue_drop(const QByteArray& bytes);
    // The response one byte every `interval_ms`.
    void queue_trickle(int status, const QByteArray& body, int interval_ms);
    // When the queue is empty: this status (default 500).
    int fallback_status = 500;
    // When set: written as soon as a client connects, which is then cut off (a
    // plain HTTP answer to a TLS handshake).
    QByteArray greeting;

    const QList<Request>& requests() const { return m_requests; }

private:
    struct Answer {
        enum Kind { Whole, Silence, Drop, Trickle, Moved } kind;
        QByteArray bytes;
        int interval_ms = 0;
        QByteArray to;
    };
    void on_ready_read();
    static QByteArray response(int status, const QByteArray& body, const QByteArray& headers);

    QList<Answer> m_answers;
    QList<Request> m_requests;
};

// One answer without Content-Length whose body never ends (up to `cap` bytes),
// written from a thread of its own as fast as the client takes it: it goes on
// while the client's thread is busy, as a real server does.
class FloodServer {
public:
    explicit FloodServer(qint64 cap);
    ~FloodServer();
    QString base_url() const;
    qint64 sent() const { return m_sent.load(); }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    qint64 m_cap = 0;
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace linkory::test
