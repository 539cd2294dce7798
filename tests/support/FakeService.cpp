/*
 * Answers HTTP requests and WebSocket messages on one local port from scripted handlers. An HTTP
 * request goes from Server::handleRequest() to handle(), which asks the handlers of its path and
 * writes the response straight to the TCP socket, or parks the socket until releaseHeld(). An
 * upgrade request at "/browser" becomes a WebSocket in accept(); its messages pass through
 * receive() to the handlers of their action, and deliver() sends the outcome. m_sockets holds the
 * connections that pushes go to, and a socket normally leaves it through its disconnected signal.
 * Until listen() succeeds, port() is 0.
 */
#include "support/FakeService.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

class FakeService::Server : public QAbstractHttpServer
{
public:
    explicit Server(FakeService *owner) : m_owner(owner) {}

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        HttpRequest received;
        received.method = methodName(request.method());
        // Kept percent-encoded and without the query, so handlers have to be registered under the
        // encoded path: a space is "%20" there.
        received.path = request.url().path(QUrl::FullyEncoded);
        received.query = request.url().query(QUrl::FullyEncoded);
        received.body = request.body();
        received.headers = request.headers();
        return m_owner->handle(received, socket);
    }
    void missingHandler(const QHttpServerRequest &, QTcpSocket *socket) override
    {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }

private:
    static QByteArray methodName(QHttpServerRequest::Method method)
    {
        switch (method) {
        case QHttpServerRequest::Method::Get: return "GET";
        case QHttpServerRequest::Method::Post: return "POST";
        case QHttpServerRequest::Method::Put: return "PUT";
        case QHttpServerRequest::Method::Delete: return "DELETE";
        case QHttpServerRequest::Method::Head: return "HEAD";
        case QHttpServerRequest::Method::Options: return "OPTIONS";
        case QHttpServerRequest::Method::Patch: return "PATCH";
        default: return "OTHER";
        }
    }

    FakeService *m_owner;
};

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Keeps the status line complete for a code not listed: 503 goes out as "503 Status".
    default: return "Status";
    }
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

FakeService::HttpReply FakeService::HttpReply::json(const QJsonObject &object, int status)
{
    // Filled by position: status, body and headers must stay the first three members of HttpReply,
    // in this order; the rest keep their defaults.
    return HttpReply{status, compact(object), {{"Content-Type", "application/json"}}};
}

FakeService::HttpReply FakeService::HttpReply::bytes(QByteArray body, int status, QByteArray contentType)
{
    return HttpReply{status, std::move(body), {{"Content-Type", std::move(contentType)}}};
}

FakeService::HttpReply FakeService::HttpReply::redirect(const QString &location, int status)
{
    return HttpReply{status, {}, {{"Location", location.toUtf8()}}};
}

QByteArray FakeService::HttpRequest::header(const QByteArray &name) const
{
    // Returns the first of repeated headers. An absent header and an empty one look alike here;
    // hasHeader() tells them apart.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool FakeService::HttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QJsonObject FakeService::HttpRequest::json() const
{
    // A body that is not a JSON object gives an empty object, so handlers read empty fields
    // instead of failing.
    return QJsonDocument::fromJson(body).object();
}

FakeService::FakeService(QObject *parent) : QObject(parent), m_server(std::make_unique<Server>(this))
{
    QObject::connect(m_server.get(), &QAbstractHttpServer::newWebSocketConnection, this, &FakeService::accept);
}

FakeService::~FakeService()
{
    for (QWebSocket *socket : std::as_const(m_sockets)) {
        // Disconnected first, because abort() can make the socket emit disconnected, whose handler
        // would change m_sockets while this loop walks it.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

bool FakeService::listen(quint16 port)
{
    m_port = m_server->listen(QHostAddress::LocalHost, port);
    return m_port != 0;
}

quint16 FakeService::port() const
{
    return m_port;
}

QUrl FakeService::origin() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void FakeService::onCommand(const QString &action, CommandHandler handler)
{
    m_commands[action].prepend(std::move(handler));
}

void FakeService::reply(const QString &action, Reply reply)
{
    onCommand(action, [reply](const QJsonObject &) { return std::optional<Reply>(reply); });
}

void FakeService::onHttp(const QString &path, HttpHandler handler)
{
    m_http[path].prepend(std::move(handler));
}

void FakeService::serve(const QString &path, HttpReply reply)
{
    onHttp(path, [reply](const HttpRequest &) { return std::optional<HttpReply>(reply); });
}

bool FakeService::handle(const HttpRequest &request, QTcpSocket *socket)
{
    const bool upgrade = request.header("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    if (request.path == QLatin1String("/browser") && upgrade) {
        // Writing nothing lets the server hand the connection over as a WebSocket.
        m_handshakes.append(request);
        return true;
    }
    // Recorded before the handlers run, so a handler or a slot already finds the request in
    // requests().
    m_requests.append(request);
    Q_EMIT requestReceived(request.path);

    std::optional<HttpReply> answer;
    // value() hands out a copy of the list, so a handler may register others while it runs; they
    // count from the next request.
    for (const auto &handler : m_http.value(request.path)) {
        answer = handler(request);
        if (answer)
            break;
    }
    const HttpReply reply = answer.value_or(HttpReply::bytes("not found", 404, "text/plain"));
    if (reply.hold) {
        // The QPointer turns null when the socket is deleted, for instance after the client has
        // gone, so releaseHeld() can tell that nobody is waiting any more.
        m_held.append({request.path, QPointer<QTcpSocket>(socket)});
        return true;
    }
    write(socket, reply);
    return true;
}

int FakeService::releaseHeld(const QString &path, const HttpReply &reply)
{
    int answered = 0;
    // The index moves on only past other paths, because takeAt() brings the next entry to i. With
    // a, b, a held, releasing a leaves b and returns 2; an entry whose socket is gone is removed
    // but not counted.
    for (qsizetype i = 0; i < m_held.size();) {
        if (m_held[i].first != path) {
            ++i;
            continue;
        }
        if (QTcpSocket *socket = m_held.takeAt(i).second) {
            write(socket, reply);
            ++answered;
        }
    }
    return answered;
}

int FakeService::heldCount(const QString &path) const
{
    return int(std::count_if(m_held.begin(), m_held.end(), [&path](const auto &held) {
        return held.first == path && held.second;
    }));
}

int FakeService::heldCount() const
{
    return int(
        std::count_if(m_held.begin(), m_held.end(), [](const auto &held) { return bool(held.second); }));
}

void FakeService::write(QTcpSocket *socket, const HttpReply &reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // cut("abc", 10) announces 10 bytes, sends 3 and closes, so the client sees a body broken off.
    // The header is added here for each reply, so a script must not bring a Content-Length of its
    // own.
    const qint64 length = reply.announcedLength >= 0 ? reply.announcedLength : reply.body.size();
    head += "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
    // One write: a head and body sent apart wait for the peer's delayed acknowledgement (Nagle).
    socket->write(head + reply.body);
    if (reply.closeAfterBody)
        socket->disconnectFromHost(); // after what was written has gone out
}

void FakeService::accept()
{
    while (m_server->hasPendingWebSocketConnections()) {
        QWebSocket *socket = m_server->nextPendingWebSocketConnection().release();
        if (!socket)
            continue;
        // release() gave up the unique_ptr's ownership; the parent takes it over.
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
        // One frame per message, as the real relay sends them: Qt checks UTF-8 frame by frame,
        // so a multi-byte character split across fragments would be refused by the client.
        socket->setOutgoingFrameSize(64 * 1024 * 1024);
        m_sockets.append(socket);
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, socket](const QString &text) { receive(socket, text.toUtf8()); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [this, socket](const QByteArray &bytes) { receive(socket, bytes); });
        // The socket leaves the list so that pushes skip it. deleteLater() is needed because this
        // runs inside the socket's own signal.
        QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_sockets.removeAll(socket);
            socket->deleteLater();
        });
        // Emitted after the socket is in m_sockets, so a slot can push to it at once.
        Q_EMIT connectionOpened();
    }
}

void FakeService::receive(QWebSocket *socket, const QByteArray &raw)
{
    // Anything but a JSON object parses to an empty one, with an empty action and id; it is still
    // recorded and, with no handler for it, answered with {}.
    Message message{raw, QJsonDocument::fromJson(raw).object()};
    if (message.action() == barrierAction) {
        deliver(socket, message.id(), Reply::ok());
        return;
    }
    m_messages.append(message);
    Q_EMIT messageReceived(message.json);

    std::optional<Reply> answer;
    for (const auto &handler : m_commands.value(message.action())) {
        answer = handler(message.json);
        if (answer)
            break;
    }
    deliver(socket, message.id(), answer.value_or(Reply::ok()));
}

void FakeService::deliver(QWebSocket *socket, const QString &id, const Reply &reply)
{
    // Copied by value, so the script stays as written while type and id are set. This comes before
    // the switch, so a held command reports its progress too.
    for (QJsonObject packet : reply.progress) {
        packet.insert(QStringLiteral("type"), QStringLiteral("progress"));
        packet.insert(QStringLiteral("id"), id);
        socket->sendTextMessage(QString::fromUtf8(compact(packet)));
    }
    switch (reply.kind) {
    case Reply::Kind::Result:
        socket->sendTextMessage(QString::fromUtf8(compact(
            {{QStringLiteral("type"), QStringLiteral("result")}, {QStringLiteral("id"), id},
             {QStringLiteral("result"), reply.result}})));
        break;
    // An error is a "result" packet too; the key "error" in place of "result" marks it.
    case Reply::Kind::Error:
        socket->sendTextMessage(QString::fromUtf8(compact(
            {{QStringLiteral("type"), QStringLiteral("result")}, {QStringLiteral("id"), id},
             {QStringLiteral("error"), reply.error}})));
        break;
    case Reply::Kind::Hold:
        break;
    case Reply::Kind::Drop:
        socket->abort();
        break;
    case Reply::Kind::Raw:
        // No id is added to a raw message. Sent as text, bytes that are not valid UTF-8 turn into
        // replacement characters; a binary message carries them unchanged.
        if (reply.binary)
            socket->sendBinaryMessage(reply.raw);
        else
            socket->sendTextMessage(QString::fromUtf8(reply.raw));
        break;
    }
}

void FakeService::sendAll(const QByteArray &text, bool binary)
{
    const QString asText = binary ? QString() : QString::fromUtf8(text);
    for (QWebSocket *socket : std::as_const(m_sockets)) {
        if (binary)
            socket->sendBinaryMessage(text);
        else
            socket->sendTextMessage(asText);
    }
}

void FakeService::push(const QJsonObject &event)
{
    sendAll(compact(event), false);
}

void FakeService::sendResult(const QString &id, const QJsonObject &result)
{
    // Goes to every socket in m_sockets, not just the one the command came from, so the id alone
    // ties it to its command.
    push({{QStringLiteral("type"), QStringLiteral("result")}, {QStringLiteral("id"), id},
          {QStringLiteral("result"), result}});
}

void FakeService::sendError(const QString &id, const QString &error)
{
    push({{QStringLiteral("type"), QStringLiteral("result")}, {QStringLiteral("id"), id},
          {QStringLiteral("error"), error}});
}

void FakeService::sendProgress(const QString &id, QJsonObject packet)
{
    packet.insert(QStringLiteral("type"), QStringLiteral("progress"));
    packet.insert(QStringLiteral("id"), id);
    push(packet);
}

void FakeService::sendText(const QByteArray &text)
{
    sendAll(text, false);
}

void FakeService::sendBinary(const QByteArray &bytes)
{
    sendAll(bytes, true);
}

void FakeService::dropConnections()
{
    // A copy, because abort() can lead to the disconnected handler, which takes the socket out of
    // m_sockets during the loop.
    const auto sockets = m_sockets;
    for (QWebSocket *socket : sockets)
        socket->abort();
}

void FakeService::stallConnections()
{
    // The WebSocket reads through the TCP connection the server accepted; cutting that link
    // leaves every incoming frame, pings included, unread.
    QList<QTcpSocket *> connections;
    // QTcpServer makes the sockets it accepts its children, so this finds the links under the
    // WebSockets, along with those of plain HTTP clients.
    for (QTcpServer *server : m_server->servers())
        connections += server->findChildren<QTcpSocket *>();
    for (QWebSocket *socket : std::as_const(m_sockets)) {
        // This also cuts the disconnected handler, so a stalled socket stays in m_sockets and
        // openConnections() goes on counting it.
        socket->disconnect(this);
        // The pair of ports picks out the link of this WebSocket; the other connections keep
        // reading.
        for (QTcpSocket *tcp : std::as_const(connections))
            if (tcp->peerPort() == socket->peerPort() && tcp->localPort() == socket->localPort())
                QObject::disconnect(tcp, &QIODevice::readyRead, nullptr, nullptr);
    }
}

int FakeService::openConnections() const
{
    return int(m_sockets.size());
}

QList<FakeService::Message> FakeService::messages(const QString &action) const
{
    QList<Message> matching;
    for (const auto &message : m_messages)
        if (message.action() == action)
            matching.append(message);
    return matching;
}

QList<FakeService::HttpRequest> FakeService::requests(const QString &path) const
{
    QList<HttpRequest> matching;
    // The recorded path has no query: "/api/pair?x=1" is found under "/api/pair".
    for (const auto &request : m_requests)
        if (request.path == path)
            matching.append(request);
    return matching;
}

void FakeService::clearRecords()
{
    // Only the records go; handlers, held requests and open sockets stay.
    m_messages.clear();
    m_requests.clear();
    m_handshakes.clear();
}
