#include "core/shell/single_instance.h"

#include "core/shell/blocking_call.h"
#include "core/shell/log.h"
#include "platform/platform.h"

#include <QDeadlineTimer>
#include <QtEndian>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <memory>

namespace linkory {

SingleInstance::SingleInstance(const QString& id, QObject* parent)
    : QObject(parent), m_name(QString::fromStdString(platform::current().single_instance_name(id.toStdString())))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::notify_running(int timeout_ms, const char* request) const
{
    // Before connecting: the running instance shows its panel as soon as it sees the connection.
    platform::current().allow_foreground_to_others();
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    socket.write(request, static_cast<qint64>(std::strlen(request)));
    socket.waitForBytesWritten(timeout_ms);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeout_ms);
    return true;
}

namespace {

QByteArray framed(const QByteArray& bytes)
{
    QByteArray frame(4, '\0');
    qToBigEndian(static_cast<quint32>(bytes.size()), frame.data());
    return frame + bytes;
}

} // namespace

SingleInstance::Reply SingleInstance::ask(const QByteArray& command, int connect_timeout_ms, int answer_timeout_ms) const
{
    Reply reply;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(connect_timeout_ms))
        return reply;
    reply.state = Reply::State::no_answer;
    socket.write(QByteArray(COMMAND_REQUEST) + framed(command));
    const QDeadlineTimer deadline(answer_timeout_ms);
    QByteArray received;
    while (!deadline.hasExpired()) {
        received += socket.readAll();
        if (received.size() >= 4) {
            const quint32 size = qFromBigEndian<quint32>(received.constData());
            if (size > MAX_ANSWER_SIZE)
                break;
            if (received.size() - 4 >= static_cast<qint64>(size)) {
                reply.state = Reply::State::answered;
                reply.answer = received.mid(4, size);
                break;
            }
        }
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) {
            reply.state = Reply::State::gone; // without (the whole of) an answer
            break;
        }
        socket.bytesToWrite() > 0 ? socket.waitForBytesWritten(50) : socket.waitForReadyRead(50);
    }
    socket.abort();
    return reply;
}

bool SingleInstance::listen()
{
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
    return m_server->listen(m_name);
}

void SingleInstance::on_new_connection()
{
    while (QLocalSocket* connection = m_server->nextPendingConnection()) {
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        // Answered once: when the whole request is there, or when the peer has
        // gone or waited too long without sending one (then it means "show").
        // A command must arrive whole within the same time, or it is dropped.
        struct Pending {
            bool answered = false;
            bool command = false;
        };
        auto pending = std::make_shared<Pending>();
        auto answer = [this, connection, pending](bool final) {
            if (pending->answered)
                return;
            if (!pending->command) {
                const bool complete = connection->bytesAvailable() >= REQUEST_SIZE;
                if (!complete && !final)
                    return;
                if (complete && m_handler && connection->peek(REQUEST_SIZE) == QByteArray(COMMAND_REQUEST)) {
                    connection->read(REQUEST_SIZE);
                    pending->command = true;
                } else {
                    pending->answered = true;
                    if (complete && connection->read(REQUEST_SIZE) == QByteArray(QUIT_REQUEST))
                        Q_EMIT quit_requested();
                    else
                        Q_EMIT show_requested();
                    return;
                }
            }
            if (connection->bytesAvailable() >= 4) {
                const quint32 size = qFromBigEndian<quint32>(connection->peek(4).constData());
                if (size > static_cast<quint32>(MAX_COMMAND_SIZE)) {
                    pending->answered = true;
                    log::warning(QStringLiteral("single-instance command refused: %1 bytes").arg(size));
                    connection->abort();
                    return;
                }
                if (connection->bytesAvailable() >= 4 + static_cast<qint64>(size)) {
                    pending->answered = true;
                    connection->read(4);
                    answer_command(connection, connection->read(size));
                    return;
                }
            }
            if (final) {
                pending->answered = true;
                connection->abort();
            }
        };
        connect(connection, &QLocalSocket::readyRead, this, [answer]() { answer(false); });
        connect(connection, &QLocalSocket::disconnected, this, [answer]() { answer(true); });
        QTimer::singleShot(REQUEST_WAIT_MS, connection, [answer]() { answer(true); });
        answer(false);
    }
}

void SingleInstance::answer_command(QLocalSocket* connection, const QByteArray& command)
{
    // Not inside a blocking call (a cloud request, an import): the store may be mid-way.
    blocking_call::run_when_idle(connection, "command", [this, connection, command]() {
        // Whether the asker gave up (it has been told that nothing was done) may
        // not have been noticed yet after a wait: looked at now.
        if (connection->state() == QLocalSocket::ConnectedState)
            connection->waitForDisconnected(0);
        if (connection->state() != QLocalSocket::ConnectedState)
            return;
        if (m_deferred) {
            const QPointer<QLocalSocket> alive(connection);
            const DeferredReply reply = [alive](const QByteArray& answer) {
                if (!alive || alive->state() != QLocalSocket::ConnectedState)
                    return;
                alive->write(framed(answer));
                alive->disconnectFromServer();
            };
            try {
                if (m_deferred(command, reply))
                    return;
            } catch (const std::exception& error) {
                log::error(QStringLiteral("single-instance command failed"), QString::fromUtf8(error.what()));
                connection->abort();
                return;
            }
        }
        QByteArray answer;
        try {
            answer = m_handler(command);
        } catch (const std::exception& error) {
            log::error(QStringLiteral("single-instance command failed"), QString::fromUtf8(error.what()));
            connection->abort();
            return;
        }
        connection->write(framed(answer));
        connection->disconnectFromServer(); // after what is written has gone
    });
}

} // namespace linkory
