/*
 * Serves the exposition text of the metrics it was given at GET /metrics and answers 404 for
 * everything else.
 */
#include "service/MetricsServer.h"

#include "service/ServiceMetrics.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>

MetricsServer::MetricsServer(const ServiceMetrics *metrics, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_metrics(metrics)
{
}

bool MetricsServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    // Only the method and the path are compared; the query is not looked at, so /metrics?x=1 is
    // served too. Every request gets an answer here, so the result is always true.
    if (request.method() != QHttpServerRequest::Method::Get || request.url().path() != QLatin1String("/metrics")) {
        responder.write(QByteArrayLiteral("not found\n"), {{"Content-Type", "text/plain"}},
                        QHttpServerResponder::StatusCode::NotFound);
        return true;
    }
    responder.write(m_metrics->exposition(), {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}},
                    QHttpServerResponder::StatusCode::Ok);
    return true;
}

void MetricsServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // This is a bare 404 with no body.
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}
