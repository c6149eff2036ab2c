#pragma once

// An HTTP/1.1 server on one or more loopback addresses (127.0.0.1, 127.0.0.2…,
// each its own host to a client) whose answers a handler decides, delayed as
// asked, and which records how many requests were open at once per host and in
// all. Used by the link check's tests and its benchmark.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace linkory::test {

class LinkServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QString host; // the address it arrived at
        quint16 port = 0;
        QHash<QByteArray, QByteArray> headers; // lower-case names
    };
    struct Answer {
        Answer(int status_ = 200, QByteArray headers_ = {}, int delay = 0, QByteArray body_ = {})
            : status(status_), headers(std::move(headers_)), delay_ms(delay), body(std::move(body_))
        {
        }
        int status;
        QByteArray headers; // each ending in "\r\n"
        int delay_ms;
        QByteArray body;
    };
    using Handler = std::function<Answer(const Request&)>;

    // Listens on 127.0.0.1 … 127.0.0.`hosts` (a port each, given by the system).
    explicit LinkServer(int hosts, Handler handler, QObject* parent = nullptr);
    bool listening() const { return m_listening; }
    // "http://127.0.0.N:PORT" of host `n` (from 1).
    QString base(int n) const;

    int requests() const { return m_requests; }
    int requests_for(const QByteArray& path) const { return m_by_path.value(path); }
    int open() const { return m_open_total; }
    int peak_total() const { return m_peak_total; }
    int peak_per_host() const; // the highest over all hosts
    QList<QByteArray> agents() const { return m_agents; }
    void reset_peaks();

private:
    struct Connection {
        QByteArray buffer;
        QString host;
        quint16 port = 0;
        bool counted = false;
    };
    void on_connection(QTcpServer* server);
    void on_ready(QTcpSocket* socket);
    void finish(QTcpSocket* socket);

    Handler m_handler;
    QList<QTcpServer*> m_servers;
    QHash<QTcpSocket*, Connection> m_connections;
    QHash<QString, int> m_open;
    QHash<QString, int> m_peak;
    QHash<QByteArray, int> m_by_path;
    QList<QByteArray> m_agents;
    int m_open_total = 0;
    int m_peak_total = 0;
    int m_requests = 0;
    bool m_listening = true;
};

} // namespace linkory::test
