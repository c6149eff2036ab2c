/*
 * Runs servers on loopback ports for tests: real WebDAV programs as child processes, a scripted
 * HTTP server on Qt's event loop, and an endless sender on its own thread. DavServer::start writes
 * a configuration and a user file into a temporary directory, then launch starts the program and
 * waits until its port accepts a connection. HostileServer takes one queued answer for each
 * complete request, so a test queues answers before it sends, and the event loop must run for it
 * to reply. FloodServer works on plain sockets and needs no event loop; its destructor ends the
 * thread before closing the listener.
 */
#include "dav_servers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace linkory::test {

namespace {

// Port 0 lets the kernel choose. The probe closes on return, which gives the number up so that the
// server program can bind it.
quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Replaces the file's content and is true only when every byte was accepted. Empty text leaves an
// empty file and counts as success, since 0 == 0.
bool write_text(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The first path that exists wins; an empty string tells start that neither does.
QString apache_binary()
{
    for (const char* path : {"/usr/sbin/apache2", "/usr/sbin/httpd"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return {};
}

} // namespace

// The caller owns the result. On failure why_not is written without a null check, so it must point
// to a string; on success it is left alone. An early return destroys the half-built object, and
// its temporary directory goes with it.
std::unique_ptr<DavServer> DavServer::start(Kind kind, QString* why_not)
{
    std::unique_ptr<DavServer> server(new DavServer());
    server->m_kind = kind;
    if (!server->m_dir.isValid()) {
        *why_not = QStringLiteral("no temporary directory");
        return nullptr;
    }
    const QString dir = server->m_dir.path();
    const QByteArray d = dir.toUtf8();
    QDir(dir).mkpath(QStringLiteral("dav"));
    // Kept in the object because replace_certificate starts the program again on the same port, so
    // a base_url handed out earlier still holds.
    server->m_port = free_port();
    const QByteArray port = QByteArray::number(server->m_port);

    if (kind == Kind::Apache || kind == Kind::ApacheDigest || kind == Kind::ApacheTls) {
        server->m_name = kind == Kind::Apache ? QStringLiteral("apache")
                         : kind == Kind::ApacheDigest ? QStringLiteral("apache-digest")
                                                      : QStringLiteral("apache-tls");
        server->m_binary = apache_binary();
        const QString modules = QStringLiteral("/usr/lib/apache2/modules");
        if (server->m_binary.isEmpty() || !QFile::exists(modules + QStringLiteral("/mod_dav_fs.so"))) {
            *why_not = QStringLiteral("Apache httpd with mod_dav_fs is not installed (Debian: apache2-bin)");
            return nullptr;
        }
        if (kind == Kind::ApacheTls && !server->make_certificate(why_not))
            return nullptr;
        QDir(dir).mkpath(QStringLiteral("lock"));
        QDir(dir).mkpath(QStringLiteral("run"));
        const QByteArray realm = "linkory test";
        // A digest entry hashes user, realm and password together, as in "linkory:linkory test:"
        // followed by 32 hex digits. The realm must therefore equal the AuthName written below, or
        // no password would match.
        if (kind == Kind::ApacheDigest) {
            const QByteArray ha1 = QCryptographicHash::hash(server->user.toUtf8() + ':' + realm + ':' +
                                                                server->password.toUtf8(),
                                                            QCryptographicHash::Md5)
                                       .toHex();
            write_text(dir + QStringLiteral("/users"), server->user.toUtf8() + ':' + realm + ':' + ha1 + "\n");
        } else {
            // {SHA}: a password format every Apache reads, made here without htpasswd.
            const QByteArray sha =
                QCryptographicHash::hash(server->password.toUtf8(), QCryptographicHash::Sha1).toBase64();
            write_text(dir + QStringLiteral("/users"), server->user.toUtf8() + ":{SHA}" + sha + "\n");
        }
        QByteArray conf;
        conf += "ServerRoot " + d + "\nServerName 127.0.0.1\n";
        conf += "Listen 127.0.0.1:" + port + "\n";
        conf += "PidFile " + d + "/run/httpd.pid\nDefaultRuntimeDir " + d + "/run\n";
        conf += "ErrorLog " + d + "/error.log\nLogLevel warn\n";
        // The order matters for dav and dav_fs: mod_dav_fs builds on mod_dav, which has to be
        // loaded first. The alias module supplies the Redirect directive used below.
        QList<const char*> wanted = {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user",
                                     kind == Kind::ApacheDigest ? "auth_digest" : "auth_basic", "alias", "dav",
                                     "dav_fs"};
        if (kind == Kind::ApacheTls)
            wanted << "socache_shmcb" << "ssl";
        // Each name gives both the module symbol and the file: "dav_fs" becomes "LoadModule
        // dav_fs_module /usr/lib/apache2/modules/mod_dav_fs.so".
        for (const char* module : wanted)
            conf += QByteArray("LoadModule ") + module + "_module " + modules.toUtf8() + "/mod_" + module + ".so\n";
        // One child process with 8 threads gives exactly the 8 workers allowed, so at most 8
        // requests are handled at once.
        conf += "StartServers 1\nServerLimit 1\nThreadsPerChild 8\nMaxRequestWorkers 8\n";
        if (::geteuid() == 0) {
            // Apache serves nothing as root: its workers run as nobody, which must reach the files.
            conf += "User nobody\nGroup nogroup\n";
            // This is mode 0711: the workers may pass through the directory to reach dav and lock,
            // but cannot list it.
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup |
                                           QFile::ExeOther);
            // The workers write only the stored files and the lock database, so just these two
            // directories change owner.
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"),
                                                        dir + QStringLiteral("/dav"), dir + QStringLiteral("/lock")});
            // Mode 0644, because the workers read the user file when they check a request's
            // password.
            QFile::setPermissions(dir + QStringLiteral("/users"), QFile::ReadOwner | QFile::WriteOwner |
                                                                      QFile::ReadGroup | QFile::ReadOther);
        }
        if (kind == Kind::ApacheTls) {
            conf += "SSLEngine on\nSSLCertificateFile " + d + "/cert.pem\nSSLCertificateKeyFile " + d + "/key.pem\n";
            conf += "SSLSessionCache none\n";
        }
        const QByteArray scheme = kind == Kind::ApacheTls ? "https" : "http";
        // The rest of the path is carried over: /moved/a.txt is sent to /moved-here/a.txt on the
        // same scheme and port.
        conf += "Redirect 301 /moved/ " + scheme + "://127.0.0.1:" + port + "/moved-here/\n";
        conf += "DAVLockDB " + d + "/lock/davlock\n";
        conf += "DocumentRoot " + d + "/dav\n";
        // Access to the whole file system is denied first; the next section opens only the dav
        // directory, and only to a user who logs in.
        conf += "<Directory />\n  Require all denied\n</Directory>\n";
        conf += "<Directory " + d + "/dav>\n  Dav On\n";
        conf += kind == Kind::ApacheDigest ? "  AuthType Digest\n  AuthDigestProvider file\n" : "  AuthType Basic\n";
        conf += "  AuthName \"" + realm + "\"\n  AuthUserFile " + d + "/users\n  Require valid-user\n</Directory>\n";
        write_text(dir + QStringLiteral("/httpd.conf"), conf);
        // Staying in the foreground keeps the started process the server itself. If it went to the
        // background, wait_until_listening would see the process end and stop could not reach the
        // server.
        server->m_arguments = {QStringLiteral("-f"), dir + QStringLiteral("/httpd.conf"), QStringLiteral("-DFOREGROUND")};
    } else if (kind == Kind::Lighttpd) {
        server->m_name = QStringLiteral("lighttpd");
        // With a directory given, findExecutable looks only there and not in PATH.
        server->m_binary = QStandardPaths::findExecutable(QStringLiteral("lighttpd"), {QStringLiteral("/usr/sbin")});
        if (server->m_binary.isEmpty() || !QFile::exists(QStringLiteral("/usr/lib/lighttpd/mod_webdav.so"))) {
            *why_not = QStringLiteral("lighttpd with mod_webdav is not installed (Debian: lighttpd lighttpd-mod-webdav)");
            return nullptr;
        }
        QDir(dir).mkpath(QStringLiteral("tmp"));
        // The plain file lets lighttpd answer SHA-256 digest, which a hashed file cannot.
        write_text(dir + QStringLiteral("/users"), server->user.toUtf8() + ':' + server->password.toUtf8() + "\n");
        QByteArray conf;
        conf += "server.document-root = \"" + d + "/dav\"\nserver.port = " + port + "\nserver.bind = \"127.0.0.1\"\n";
        conf += "server.modules = (\"mod_webdav\", \"mod_auth\", \"mod_authn_file\")\n";
        conf += "server.errorlog = \"" + d + "/error.log\"\nserver.upload-dirs = (\"" + d + "/tmp\")\n";
        conf += "webdav.activate = \"enable\"\nwebdav.is-readonly = \"disable\"\n";
        conf += "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" + d + "/users\"\n";
        conf += "auth.require = (\"\" => (\"method\" => \"digest\", \"realm\" => \"linkory test\", "
                "\"require\" => \"valid-user\", \"algorithm\" => \"SHA-256\"))\n";
        write_text(dir + QStringLiteral("/lighttpd.conf"), conf);
        // -D keeps lighttpd in the foreground, for the same reason as Apache's -DFOREGROUND.
        server->m_arguments = {QStringLiteral("-D"), QStringLiteral("-f"), dir + QStringLiteral("/lighttpd.conf")};
    } else {
        server->m_name = QStringLiteral("rclone");
        server->m_binary = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (server->m_binary.isEmpty()) {
            *why_not = QStringLiteral("rclone is not installed (Debian: rclone)");
            return nullptr;
        }
        // An empty file named by --config keeps the user's own rclone settings out of the test.
        write_text(dir + QStringLiteral("/rclone.conf"), QByteArray());
        server->m_arguments = {QStringLiteral("serve"), QStringLiteral("webdav"), dir + QStringLiteral("/dav"),
                               QStringLiteral("--addr"), QStringLiteral("127.0.0.1:%1").arg(server->m_port),
                               QStringLiteral("--user"), server->user, QStringLiteral("--pass"), server->password,
                               QStringLiteral("--config"), dir + QStringLiteral("/rclone.conf"),
                               // Files a test puts into the folder itself are listed at once.
                               QStringLiteral("--dir-cache-time"), QStringLiteral("0s")};
    }
    if (!server->launch(why_not))
        return nullptr;
    return server;
}

// Uses only the stored program, arguments and port, so it can run again after stop. The log is
// opened for appending and keeps the output of earlier runs.
bool DavServer::launch(QString* why_not)
{
    const QString dir = m_dir.path();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(dir + QStringLiteral("/server.log"), QIODevice::Append);
    m_process.start(m_binary, m_arguments);
    // On failure both logs go into the reason. A server that writes no error.log just leaves that
    // part empty.
    if (!m_process.waitForStarted(5000) || !wait_until_listening(15000)) {
        QFile log(dir + QStringLiteral("/server.log"));
        log.open(QIODevice::ReadOnly);
        QFile errors(dir + QStringLiteral("/error.log"));
        errors.open(QIODevice::ReadOnly);
        *why_not = QStringLiteral("%1 did not start: %2 %3")
                       .arg(m_name, QString::fromUtf8(log.readAll()), QString::fromUtf8(errors.readAll()));
        return false;
    }
    return true;
}

// Writes key.pem and cert.pem under the names the Apache configuration uses. Calling it again
// overwrites both, and the stored digest follows the new certificate.
bool DavServer::make_certificate(QString* why_not)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        *why_not = QStringLiteral("openssl is not installed (Debian: openssl)");
        return false;
    }
    const QString dir = m_dir.path();
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("30"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=nas.linkory.test/O=Linkory test"),
                         QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                         dir + QStringLiteral("/cert.pem")});
    if (!make.waitForFinished(20000) || make.exitCode() != 0) {
        *why_not = QStringLiteral("openssl req failed: %1").arg(QString::fromUtf8(make.readAll()));
        return false;
    }
    QProcess digest;
    // The digest is taken over the DER bytes, as TLS clients do for a peer's certificate; hashing
    // the PEM text would give a different value. The result is 64 hex digits.
    digest.start(openssl, {QStringLiteral("x509"), QStringLiteral("-in"), dir + QStringLiteral("/cert.pem"),
                           QStringLiteral("-outform"), QStringLiteral("DER")});
    digest.waitForFinished(10000);
    m_certificate_sha256 = QCryptographicHash::hash(digest.readAllStandardOutput(), QCryptographicHash::Sha256).toHex();
    return true;
}

bool DavServer::replace_certificate(QString* why_not)
{
    // The running server must go first: it holds the port, and it read its certificate at start.
    stop();
    return make_certificate(why_not) && launch(why_not);
}

// Tries to connect until it succeeds, and gives up early when the process has ended. Only the
// pauses count towards the limit: 15000 allows 150 tries, each taking up to 500 ms more if the
// connection hangs.
bool DavServer::wait_until_listening(int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 100) {
        if (m_process.state() != QProcess::Running)
            return false;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(500))
            return true;
        QThread::msleep(100);
    }
    return false;
}

// Stopping here lets the server end in order while its directory still exists; m_dir is removed
// only after this body has run.
DavServer::~DavServer() { stop(); }

// Asks the process to end and kills it after 5 seconds. Does nothing when no process runs, so it
// also suits an object whose start failed early.
void DavServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

QString DavServer::base_url() const
{
    return QStringLiteral("%1://127.0.0.1:%2/")
        .arg(m_kind == Kind::ApacheTls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QString DavServer::root() const { return m_dir.path() + QStringLiteral("/dav"); }

// ---- HostileServer ----

HostileServer::HostileServer()
{
    connect(this, &QTcpServer::newConnection, this, [this]() {
        // One signal can stand for several waiting connections, so all of them are taken.
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            if (!greeting.isEmpty()) {
                socket->write(greeting);
                // Closes only after the greeting has been written. Such a client is never read
                // from, so it adds nothing to requests().
                socket->disconnectFromHost();
                continue;
            }
            connect(socket, &QTcpSocket::readyRead, this, &HostileServer::on_ready_read);
        }
    });
    listen(QHostAddress::LocalHost, 0);
}

QString HostileServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()); }

// Each line in headers must bring its own line end, or it would run into Content-Length. Status
// 404 with an empty body gives "HTTP/1.1 404 Status" and a length of 0.
QByteArray HostileServer::response(int status, const QByteArray& body, const QByteArray& headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    out += headers;
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

void HostileServer::queue(int status, const QByteArray& body, const QByteArray& headers)
{
    m_answers.append(Answer{Answer::Whole, response(status, body, headers)});
}

void HostileServer::queue_moved(int status, const QByteArray& from, const QByteArray& to)
{
    // The target depends on a path not known yet, so the parts are stored for on_ready_read: bytes
    // holds the text to replace and interval_ms holds the status.
    Answer answer{Answer::Moved, from};
    answer.interval_ms = status;
    answer.to = to;
    m_answers.append(answer);
}

void HostileServer::queue_silence() { m_answers.append(Answer{Answer::Silence, {}}); }

void HostileServer::queue_drop(const QByteArray& bytes) { m_answers.append(Answer{Answer::Drop, bytes}); }

void HostileServer::queue_trickle(int status, const QByteArray& body, int interval_ms)
{
    // The status line and headers trickle too: a response of 100 bytes at 10 ms takes about a
    // second.
    m_answers.append(Answer{Answer::Trickle, response(status, body, {}), interval_ms});
}

void HostileServer::on_ready_read()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    // A request may arrive in pieces, so the bytes so far are kept on the socket, and each call
    // parses again from the start until the request is whole.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype head_end = buffer.indexOf("\r\n\r\n");
    if (head_end < 0)
        return;
    Request request;
    qsizetype length = 0;
    const QList<QByteArray> lines = buffer.left(head_end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
        const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
        if (name == "content-length")
            length = value.toLongLong();
        else if (name == "authorization")
            request.authorization = value;
        else if (name == "destination")
            request.destination = value;
    }
    // The 4 is the blank line's "\r\n\r\n": with head_end at 50 and a length of 10, 64 bytes are
    // needed. Without Content-Length the request is complete at the blank line.
    if (buffer.size() < head_end + 4 + length)
        return;
    request.body = buffer.mid(head_end + 4, length);
    // Cleared so that more data on a connection left open starts a new request instead of
    // repeating this one.
    socket->setProperty("buffer", QByteArray());
    m_requests.append(request);

    // The request is already recorded, so requests() also counts those met with silence or a cut.
    // An empty queue gives the fallback status each time.
    const Answer answer = m_answers.isEmpty() ? Answer{Answer::Whole, response(fallback_status, {}, {})}
                                              : m_answers.takeFirst();
    switch (answer.kind) {
    case Answer::Whole:
        socket->write(answer.bytes);
        socket->disconnectFromHost();
        break;
    case Answer::Moved: {
        QByteArray to = request.path;
        // Every occurrence is replaced: "/old/a" with "/old/" and "/new/" gives "/new/a".
        to.replace(answer.bytes, answer.to);
        socket->write(response(answer.interval_ms, {}, "Location: " + to + "\r\n"));
        socket->disconnectFromHost();
        break;
    }
    case Answer::Silence:
        break;
    case Answer::Drop:
        socket->write(answer.bytes);
        // abort throws away what is still buffered, so the bytes must be handed to the system
        // first.
        socket->flush();
        socket->abort();
        break;
    case Answer::Trickle: {
        // The socket owns the timer, so a client that leaves ends the trickle. After the last byte
        // the timer stops but the connection stays open; Content-Length tells the client where the
        // body ends.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QPointer<QTcpSocket> guarded(socket);
        connect(timer, &QTimer::timeout, socket, [guarded, timer, sent, bytes = answer.bytes]() {
            if (!guarded || *sent >= bytes.size()) {
                timer->stop();
                return;
            }
            guarded->write(bytes.mid((*sent)++, 1));
        });
        timer->start(answer.interval_ms);
        break;
    }
    }
}

// ---- FloodServer ----

FloodServer::FloodServer(qint64 cap) : m_cap(cap)
{
    // The listener is bound before the thread starts, so base_url is valid once the constructor
    // returns and a client can connect at once.
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(m_listener, 1);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this]() {
        pollfd waiting{m_listener, POLLIN, 0};
        // Waiting in steps of 100 ms lets the thread notice m_stop. A plain accept would block the
        // destructor's join if no client ever came.
        while (!m_stop && ::poll(&waiting, 1, 100) == 0) {
        }
        if (m_stop)
            return;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        char request[4096];
        (void)::recv(client, request, sizeof(request), 0);
        // Without a Content-Length, only the closing of the connection ends the body.
        const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        (void)::send(client, head, sizeof(head) - 1, MSG_NOSIGNAL);
        const QByteArray chunk(64 * 1024, 'x');
        // The cap is checked between chunks, so the total can pass it by less than one chunk: with
        // a cap of 100000, two full chunks of 65536 send 131072 bytes.
        while (!m_stop && m_sent < m_cap) {
            pollfd writable{client, POLLOUT, 0};
            if (::poll(&writable, 1, 100) <= 0)
                continue;
            // MSG_NOSIGNAL turns a client that hung up into an error return; otherwise SIGPIPE
            // would end the whole test program.
            const ssize_t written = ::send(client, chunk.constData(), static_cast<size_t>(chunk.size()), MSG_NOSIGNAL);
            if (written <= 0)
                break;
            m_sent += written;
        }
        ::close(client);
    });
}

FloodServer::~FloodServer()
{
    // The order is fixed: the thread must be told to stop before it is joined, and it uses the
    // listener until then.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

QString FloodServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }

} // namespace linkory::test
