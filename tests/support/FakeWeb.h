#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>

class QTcpSocket;

// A web server on 127.0.0.1 (port 0) for the search and page tests: a fake SearXNG
// ("/search" with "q" and "format=json") and scripted pages. Runs on the test's own event
// loop; every reply is scripted per path.
class FakeWeb final : public QObject {
    Q_OBJECT

public:
    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "text/html; charset=utf-8"}};
        QByteArray body;
        int delayMs = 0;      // before the head
        bool trickle = false; // after the head, one byte every 100 ms, never ending
        bool endless = false; // after the head, data as fast as the client takes it, never ending
    };
    struct Request {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QByteArray rawQuery;
        QHash<QByteArray, QByteArray> headers; // lower-case names
    };

    FakeWeb();
    ~FakeWeb() override;

    [[nodiscard]] QString base() const; // "http://127.0.0.1:PORT"
    [[nodiscard]] QString url(const QString &path) const { return base() + path; }

    void route(const QString &path, Reply reply) { m_routes.insert(path, std::move(reply)); }
    // A SearXNG reply with these results (each a JSON object's text).
    void searchResults(const QList<QByteArray> &results, int delayMs = 0);

    QList<Request> requests;
    int closedByClient = 0; // connections the client has closed

private:
    void serve(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Reply &reply);

    QTcpServer m_server;
    QHash<QString, Reply> m_routes;
    QHash<QTcpSocket *, QByteArray> m_pending;
};
