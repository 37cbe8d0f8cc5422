// Pipelined requests through the connection guard and the HTTP layer of
// the service, over a loopback connection in this process. The input is
// NUL-separated fields: the first gives the sizes of the pieces the stream
// is written in (one byte each), every further one is the header text of
// one request. Each request asks for the page that repeats its own uid, so
// an answer given to the wrong request shows as a uid out of order.
#include "FuzzSupport.h"
#include "service/CodeSender.h"
#include "service/ConnectionGuard.h"
#include "service/MasterKey.h"
#include "service/ServiceConfig.h"
#include "service/ServiceServer.h"
#include "service/ServiceStore.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>

namespace {

// Every connection gets its guard before the HTTP layer sees it.
class GuardedServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Small pieces must not wait for delayed acknowledgements.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        new ConnectionGuard(socket, 5000, 5000);
        addPendingConnection(socket);
    }
};

GuardedServer *listener;

// Guards the request per input: a handful is plenty to pipeline.
constexpr int MaxRequests = 16;

QByteArray uidOf(int index)
{
    return "r" + QByteArray::number(index) + "x";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    qputenv("QT_LOGGING_RULES", "*=false");
    auto *store = new ServiceStore;
    QString problem;
    if (!store->open(QStringLiteral("sqlite::memory:"), QStringLiteral("fuzz"), &problem) || !store->migrate(&problem)) {
        fprintf(stderr, "store: %s\n", qPrintable(problem));
        abort();
    }
    ServiceConfig config;
    auto *sender = new CodeSender(config);
    auto *server = new ServiceServer(config, MasterKey::fromBytes(QByteArray(MasterKey::Size, 'k')), store, sender);
    listener = new GuardedServer;
    if (!listener->listen(QHostAddress::LocalHost, 0))
        abort();
    server->bind(listener);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QList<QByteArray> fields = fuzzBytes(data, size).split('\0');
    const QByteArray sizes = fields.takeFirst();
    if (fields.size() > MaxRequests)
        fields.resize(MaxRequests);
    QByteArray stream;
    for (int i = 0; i < fields.size(); ++i)
        stream += "GET /MailServer/indexPage.action?uid=" + uidOf(i) + " HTTP/1.1\r\n" + fields.at(i) + "\r\n\r\n";
    // The last request closes the connection, so the exchange has an end.
    stream += "GET /MailServer/indexPage.action?uid=end HTTP/1.1\r\nConnection: close\r\n\r\n";

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener->serverPort());
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QDeadlineTimer deadline(3000);
    while (client.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    qsizetype at = 0;
    int piece = 0;
    while (at < stream.size()) {
        const int length = sizes.isEmpty() ? int(stream.size()) : 1 + quint8(sizes.at(piece++ % sizes.size()));
        client.write(stream.mid(at, length));
        client.flush();
        at += length;
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QByteArray received;
    while (client.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        received += client.readAll();
    }
    received += client.readAll();
    client.abort();

    // Uids that the stream holds once are the generated ones: their answers
    // come in the order of their requests, each once.
    int last = -1;
    qsizetype from = 0;
    const QByteArray marker = "Mail reference: <code>";
    while ((from = received.indexOf(marker, from)) >= 0) {
        from += marker.size();
        const qsizetype end = received.indexOf('<', from);
        const QByteArray uid = received.mid(from, end - from);
        for (int i = 0; i < fields.size(); ++i) {
            if (uid != uidOf(i) || stream.count("uid=" + uid + ' ') != 1)
                continue;
            if (i <= last) {
                fprintf(stderr, "answer for request %d came after the one for request %d\n", i, last);
                abort();
            }
            last = i;
        }
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    return 0;
}
