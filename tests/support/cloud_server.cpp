/*
 * Runs a small HTTP server on the loopback interface that plays the account service for the cloud
 * backup. Bytes gather per socket until a request is complete; it is then recorded and answered,
 * and the connection is closed. Queued replies are used up first, in order, and without touching
 * the accounts. With the queue empty, the answer comes from the accounts map, which save and
 * change-password modify.
 */
#include "cloud_server.h"

#include <QRegularExpression>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

namespace linkory::test {

using json = nlohmann::ordered_json;

namespace {

// Without data the key is still present, as null: {"code":0,"message":"changed","data":null}.
QByteArray reply_body(int code, const char* message, const json& data = nullptr)
{
    json out = json::object();
    out["code"] = code;
    out["message"] = message;
    out["data"] = data;
    return QByteArray::fromStdString(out.dump(-1, ' ', false));
}

// The string test must come first, because get<std::string>() throws on another JSON type.
// Uppercase hex digits are refused.
bool is_hash(const json& value)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return value.is_string() && hex.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

// A missing key and a value that is not a string both give an empty QString. The body must be a
// JSON object, which answer() checks before calling this.
QString text(const json& body, const char* key)
{
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

CloudServer::CloudServer()
{
    connect(this, &QTcpServer::newConnection, this, &CloudServer::on_new_connection);
    // Port 0 lets the system pick a free port, so base_url() has to ask serverPort() for it.
    listen(QHostAddress::LocalHost, 0);
}

QString CloudServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

void CloudServer::queue_reply(int status, const QByteArray& body) { m_canned.append(Canned{status, body, false}); }

// The status 0 is never sent: on_ready_read() removes a silent entry before answer() can take it.
void CloudServer::queue_silence() { m_canned.append(Canned{0, {}, true}); }

void CloudServer::on_new_connection()
{
    // One signal can stand for several waiting connections, so the loop drains them all.
    while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, &CloudServer::on_ready_read);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void CloudServer::on_ready_read()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    // TCP may deliver a request in pieces. The part read so far is kept on the socket itself, so
    // parallel connections don't mix.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype head_end = buffer.indexOf("\r\n\r\n");
    if (head_end < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(head_end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // With no such header this is 0, and the request counts as complete once its head has arrived.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    // The 4 is the blank-line separator: with head_end 120 and length 30, 154 bytes are needed.
    if (buffer.size() < head_end + 4 + length)
        return;
    request.body = buffer.mid(head_end + 4, length);
    socket->setProperty("buffer", QByteArray());
    m_requests.append(request);

    if (!m_canned.isEmpty() && m_canned.first().silent) {
        m_canned.removeFirst();
        return; // the client's time-out ends this one
    }
    const auto [status, body] = answer(request);
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(response);
    // Closes only after the pending response bytes have been written.
    socket->disconnectFromHost();
}

std::pair<int, QByteArray> CloudServer::answer(const Request& request)
{
    if (!m_canned.isEmpty()) {
        const Canned canned = m_canned.takeFirst();
        return {canned.status, canned.body};
    }
    // With exceptions off, malformed input gives a discarded value, which is no object and so ends
    // in the 400 below.
    const json body = json::parse(request.body.toStdString(), nullptr, false);
    if (request.method != "POST" || !body.is_object())
        return {400, reply_body(400, "bad request")};
    const QString phone = text(body, "phone");
    const auto account = accounts.find(phone);

    if (request.path == "/api/v1/software-user/save") {
        if (phone.isEmpty() || !is_hash(body.value("password", json())))
            return {422, reply_body(422, "invalid")};
        // An unknown phone creates the account; a known one needs the matching hash before its
        // content is replaced.
        if (account == accounts.end()) {
            accounts.insert(phone, Account{text(body, "password"), text(body, "info_content")});
            return {200, reply_body(0, "created", json{{"phone", phone.toStdString()}})};
        }
        if (account->password_hash != text(body, "password"))
            return {401, reply_body(401, "wrong password")};
        account->info_content = text(body, "info_content");
        return {200, reply_body(0, "saved", json{{"phone", phone.toStdString()}})};
    }
    if (request.path == "/api/v1/software-user/query") {
        if (account == accounts.end())
            return {404, reply_body(404, "no such account")};
        if (account->password_hash != text(body, "password"))
            return {401, reply_body(401, "wrong password")};
        return {200, reply_body(0, "ok", json{{"phone", phone.toStdString()},
                                               {"info_content", account->info_content.toStdString()}})};
    }
    if (request.path == "/api/v1/software-user/change-password") {
        if (account == accounts.end())
            return {404, reply_body(404, "no such account")};
        if (!is_hash(body.value("new_password", json())))
            return {422, reply_body(422, "invalid")};
        if (account->password_hash != text(body, "old_password"))
            return {401, reply_body(401, "wrong password")};
        // Reached only when the old hash is correct, so a wrong password gives 401 even if both
        // hashes are equal.
        if (text(body, "old_password") == text(body, "new_password"))
            return {400, reply_body(400, "unchanged")};
        account->password_hash = text(body, "new_password");
        return {200, reply_body(0, "changed")};
    }
    return {404, reply_body(404, "not found")};
}

} // namespace linkory::test
