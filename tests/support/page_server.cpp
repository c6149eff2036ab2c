#include "page_server.h"

#include <QTcpSocket>

#include <unistd.h>

namespace linkory::test {

namespace {

const QByteArray PAGE = R"html(<!doctype html><html><head><meta charset="utf-8"><title>测试导航</title></head>
<body>
<a id="plain" href="https://www.example.com/plain">普通链接</a>
<a id="blank" href="https://www.example.org/blank" target="_blank">新窗口</a>
<button id="open" onclick="window.open('https://www.example.net/popup')">弹窗</button>
<iframe src="/frame"></iframe>
</body></html>)html";
const QByteArray FRAME = "<html><body>frame</body></html>";

} // namespace

const char* const PageServer::TITLE = "测试导航";

PageServer::PageServer()
{
    connect(this, &QTcpServer::newConnection, this, &PageServer::on_new_connection);
    listen(QHostAddress::LocalHost, 0);
}

QString PageServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

void PageServer::on_new_connection()
{
    while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() {
            QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
            socket->setProperty("buffer", buffer);
            if (!buffer.contains("\r\n\r\n"))
                return;
            const QByteArray path = buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
            m_paths.append(path);
            const QByteArray& body = path.startsWith("/frame") ? FRAME : PAGE;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    }
}

void allow_web_engine_as_root()
{
#ifndef Q_OS_WIN
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

} // namespace linkory::test
