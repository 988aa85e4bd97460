/*
 * Reads each request head off its socket, records it, looks up the reply scripted for its path and
 * sends that after the reply's delay. Partial heads wait in a buffer per socket until the blank
 * line arrives. All of it runs in callbacks on one event loop, so a test has to keep that loop
 * running to get an answer.
 */
#include "support/FakeWeb.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

FakeWeb::FakeWeb()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this] { ++closedByClient; });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

FakeWeb::~FakeWeb() = default;

QString FakeWeb::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void FakeWeb::searchResults(const QList<QByteArray> &results, int delayMs)
{
    Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    // Joins the texts as they are, so an empty list gives "results":[].
    reply.body = "{\"query\":\"q\",\"results\":[" + results.join(',') + "]}";
    reply.delayMs = delayMs;
    route(QStringLiteral("/search"), reply);
}

void FakeWeb::serve(QTcpSocket *socket)
{
    QByteArray &buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // The buffer is a reference into this hash, so the lines are copied out before the entry goes.
    m_pending.remove(socket);
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    // For "GET /search?q=a HTTP/1.1" the path becomes "/search" and the raw query "q=a".
    const QUrl target(QString::fromLatin1(first.value(1)));
    request.path = target.path();
    request.rawQuery = target.query(QUrl::FullyEncoded).toLatin1();
    request.query = QUrlQuery(target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    requests.append(request);
    // Chosen and copied on arrival, so changing the route during the delay doesn't affect this
    // reply.
    const Reply reply = m_routes.value(request.path, Reply{404, {{"Content-Type", "text/plain"}}, "not found"});
    // The client may leave during the delay and the socket be deleted; the guard then turns null.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
        if (guard)
            respond(guard, reply);
    });
}

void FakeWeb::respond(QTcpSocket *socket, const Reply &reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (reply.trickle || reply.endless) {
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        auto *timer = new QTimer(socket);
        const QPointer<QTcpSocket> guard(socket);
        const bool endless = reply.endless;
        connect(timer, &QTimer::timeout, socket, [guard, endless] {
            // Writes pause while 1 MiB is still unsent, which bounds memory when the client reads
            // slowly.
            if (guard && guard->state() == QAbstractSocket::ConnectedState && guard->bytesToWrite() < 1 << 20)
                guard->write(endless ? QByteArray(64 * 1024, 'x') : QByteArray("x"));
        });
        timer->start(endless ? 1 : 100);
        return;
    }
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + reply.body);
    // Closes only after the pending bytes are written.
    socket->disconnectFromHost();
}
