#include "support/link_server.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace linkory::test {

namespace {

QByteArray reason_of(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 308:
        return "Permanent Redirect";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

LinkServer::LinkServer(int hosts, Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler))
{
    for (int n = 1; n <= hosts; ++n) {
        auto* server = new QTcpServer(this);
        server->setMaxPendingConnections(256);
        if (!server->listen(QHostAddress(QStringLiteral("127.0.0.%1").arg(n)), 0))
            m_listening = false;
        connect(server, &QTcpServer::newConnection, this, [this, server]() { on_connection(server); });
        m_servers.append(server);
    }
}

QString LinkServer::base(int n) const
{
    const QTcpServer* server = m_servers.at(n - 1);
    return QStringLiteral("http://%1:%2").arg(server->serverAddress().toString()).arg(server->serverPort());
}

int LinkServer::peak_per_host() const
{
    int peak = 0;
    for (const int value : m_peak)
        peak = std::max(peak, value);
    return peak;
}

void LinkServer::reset_peaks()
{
    m_peak = m_open;
    m_peak_total = m_open_total;
}

void LinkServer::on_connection(QTcpServer* server)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        m_connections.insert(socket, {{}, server->serverAddress().toString(), server->serverPort(), false});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { on_ready(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            finish(socket);
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void LinkServer::finish(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || !it->counted)
        return;
    it->counted = false;
    m_open[it->host] -= 1;
    m_open_total -= 1;
}

void LinkServer::on_ready(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer += socket->readAll();
    const qsizetype end = it->buffer.indexOf("\r\n\r\n");
    if (end < 0 || it->counted)
        return;
    const QByteArray head = it->buffer.left(end);
    it->buffer.remove(0, end + 4);
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = first.value(0);
    request.path = first.value(1);
    request.host = it->host;
    request.port = it->port;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    it->counted = true;
    m_open[it->host] += 1;
    m_peak[it->host] = std::max(m_peak.value(it->host), m_open[it->host]);
    m_open_total += 1;
    m_peak_total = std::max(m_peak_total, m_open_total);
    m_requests += 1;
    m_by_path[request.path] += 1;
    m_agents.append(request.headers.value("user-agent"));
    const Answer answer = m_handler(request);
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason_of(answer.status) + "\r\n" +
                       answer.headers + "Content-Length: " + QByteArray::number(answer.body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    if (request.method != "HEAD")
        bytes += answer.body;
    const QPointer<QTcpSocket> guard(socket);
    const auto send = [this, guard, bytes]() {
        if (!guard)
            return;
        // Answered: no longer open, whether or not the client reads the rest.
        finish(guard);
        guard->write(bytes);
        guard->disconnectFromHost();
    };
    if (answer.delay_ms > 0)
        QTimer::singleShot(answer.delay_ms, this, send);
    else
        send();
}

} // namespace linkory::test
