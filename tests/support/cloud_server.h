#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>

namespace linkory::test {

// A small HTTP service on 127.0.0.1 that keeps accounts the way the cloud
// service does, or answers with canned replies.
class CloudServer : public QTcpServer {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Account {
        QString password_hash;
        QString info_content;
    };

    CloudServer();
    QString base_url() const;

    // The next replies come from here, first in first out, instead of the accounts.
    void queue_reply(int status, const QByteArray& body);
    // The next request gets no answer at all.
    void queue_silence();

    const QList<Request>& requests() const { return m_requests; }
    QHash<QString, Account> accounts;

private:
    void on_new_connection();
    void on_ready_read();
    std::pair<int, QByteArray> answer(const Request& request);

    struct Canned {
        int status;
        QByteArray body;
        bool silent;
    };
    QList<Canned> m_canned;
    QList<Request> m_requests;
};

} // namespace linkory::test
