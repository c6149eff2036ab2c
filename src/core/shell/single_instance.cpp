#include "core/shell/single_instance.h"

#include "platform/platform.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace linkory {

SingleInstance::SingleInstance(const QString& id, QObject* parent)
    : QObject(parent), m_name(QString::fromStdString(platform::current().single_instance_name(id.toStdString())))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::notify_running(int timeout_ms) const
{
    // Before connecting: the running instance shows its panel as soon as it sees the connection.
    platform::current().allow_foreground_to_others();
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    socket.write("show", 4);
    socket.waitForBytesWritten(timeout_ms);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeout_ms);
    return true;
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
        Q_EMIT show_requested();
    }
}

} // namespace linkory
