#pragma once
// An in-process stand-in for the hosted service: HTTP API under "/api/", public files and the
// WebSocket command channel at "/browser", all on one ephemeral port of 127.0.0.1. Replies are
// scripted per action or path; everything received is recorded so tests assert on the wire.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class QWebSocket;

class FakeService : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // The answer to one command on the channel.
    struct Reply
    {
        enum class Kind { Result, Error, Hold, Drop, Raw };
        Kind kind = Kind::Result;
        QJsonObject result;
        QString error;
        QByteArray raw;                // Kind::Raw: sent as it is instead of a result packet
        bool binary = false;           // Kind::Raw: as a binary message
        QList<QJsonObject> progress;   // sent, each with "type":"progress" and the id, before the outcome

        static Reply ok(QJsonObject result = {}) { return {Kind::Result, std::move(result), {}, {}, false, {}}; }
        static Reply fail(QString error) { return {Kind::Error, {}, std::move(error), {}, false, {}}; }
        static Reply held() { return {Kind::Hold, {}, {}, {}, false, {}}; }      // never answered
        static Reply dropped() { return {Kind::Drop, {}, {}, {}, false, {}}; }   // the socket is aborted
        static Reply rawMessage(QByteArray text, bool binary = false)
        {
            return {Kind::Raw, {}, {}, std::move(text), binary, {}};
        }
        Reply &withProgress(QJsonObject packet)
        {
            progress.append(std::move(packet));
            return *this;
        }
    };

    // The answer to one HTTP request.
    struct HttpReply
    {
        int status = 200;
        QByteArray body;
        Headers headers;

        static HttpReply json(const QJsonObject &object, int status = 200);
        static HttpReply bytes(QByteArray body, int status = 200, QByteArray contentType = "application/octet-stream");
        static HttpReply redirect(const QString &location, int status = 302);
        HttpReply &withHeader(QByteArray name, QByteArray value)
        {
            headers.append({std::move(name), std::move(value)});
            return *this;
        }
        HttpReply &withCookie(QByteArray setCookie) { return withHeader("Set-Cookie", std::move(setCookie)); }

        // A body cut short: the head announces `announced` bytes, `sent` of them are written and
        // the connection is closed, as a server or proxy that breaks off a transfer does.
        qint64 announcedLength = -1; // -1: the body's own length
        bool closeAfterBody = false;
        static HttpReply cut(QByteArray sent, qint64 announced)
        {
            HttpReply reply = bytes(std::move(sent));
            reply.announcedLength = announced;
            reply.closeAfterBody = true;
            return reply;
        }

        // Not answered until releaseHeld() gives the answer.
        bool hold = false;
        static HttpReply held()
        {
            HttpReply reply;
            reply.hold = true;
            return reply;
        }
    };

    // One HTTP request or WebSocket handshake as received.
    struct HttpRequest
    {
        QByteArray method;
        QString path;   // as sent, still percent-encoded
        QString query;
        QByteArray body;
        Headers headers;

        QByteArray header(const QByteArray &name) const;   // case-insensitive; "" when absent
        bool hasHeader(const QByteArray &name) const;
        QJsonObject json() const;
    };

    // One message received on the channel.
    struct Message
    {
        QByteArray raw;
        QJsonObject json;
        QString id() const { return json.value(QStringLiteral("id")).toString(); }
        QString action() const { return json.value(QStringLiteral("action")).toString(); }
    };

    using CommandHandler = std::function<std::optional<Reply>(const QJsonObject &request)>;
    using HttpHandler = std::function<std::optional<HttpReply>(const HttpRequest &request)>;

    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    // Starts listening on 127.0.0.1 (port 0: an ephemeral one). False when that fails.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl origin() const;   // http://127.0.0.1:PORT

    // Scripting. Handlers of an action or path are asked newest first; one returning nullopt
    // passes the request on. An action nobody answers gets {} as result; a path nobody serves 404.
    void onCommand(const QString &action, CommandHandler handler);
    void reply(const QString &action, Reply reply);   // the same reply every time
    void onHttp(const QString &path, HttpHandler handler);
    void serve(const QString &path, HttpReply reply);
    void api(const QString &name, HttpReply reply) { serve(QStringLiteral("/api/") + name, std::move(reply)); }
    void publicFile(const QString &path, QByteArray bytes) { serve(path, HttpReply::bytes(std::move(bytes))); }
    // Answers every request to `path` that a handler held back; the number answered.
    int releaseHeld(const QString &path, const HttpReply &reply);
    int heldCount(const QString &path) const;
    int heldCount() const; // on every path

    // A command of this action is answered at once, in order with everything received before
    // it on its socket, and neither recorded nor signalled: the round trip of barrier::roundTrip.
    static inline const QString barrierAction = QStringLiteral("testBarrier");

    // Channel actions, on every open socket.
    void push(const QJsonObject &event);
    void sendResult(const QString &id, const QJsonObject &result = {});
    void sendError(const QString &id, const QString &error);
    void sendProgress(const QString &id, QJsonObject packet = {});
    void sendText(const QByteArray &text);
    void sendBinary(const QByteArray &bytes);
    void dropConnections();    // aborts every socket without a close frame
    void stallConnections();   // stops reading: no message and no ping is answered any more
    int openConnections() const;

    // Records.
    QList<Message> messages() const { return m_messages; }
    QList<Message> messages(const QString &action) const;
    QList<HttpRequest> requests() const { return m_requests; }
    QList<HttpRequest> requests(const QString &path) const;
    QList<HttpRequest> handshakes() const { return m_handshakes; }
    void clearRecords();

Q_SIGNALS:
    void messageReceived(const QJsonObject &message);
    void requestReceived(const QString &path);
    void connectionOpened();

private:
    class Server;
    friend class Server;

    bool handle(const HttpRequest &request, QTcpSocket *socket);
    void accept();
    void receive(QWebSocket *socket, const QByteArray &raw);
    void deliver(QWebSocket *socket, const QString &id, const Reply &reply);
    void sendAll(const QByteArray &text, bool binary);
    static void write(QTcpSocket *socket, const HttpReply &reply);

    std::unique_ptr<Server> m_server;
    quint16 m_port = 0;
    QHash<QString, QList<CommandHandler>> m_commands;
    QHash<QString, QList<HttpHandler>> m_http;
    QList<QWebSocket *> m_sockets;
    QList<Message> m_messages;
    QList<HttpRequest> m_requests;
    QList<HttpRequest> m_handshakes;
    QList<QPair<QString, QPointer<QTcpSocket>>> m_held; // path and the socket waiting for it
};
