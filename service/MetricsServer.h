#pragma once

#include <QAbstractHttpServer>

class ServiceMetrics;

// Plain HTTP on its own address (Server/MetricsListen), apart from the
// service port: GET /metrics answers the Prometheus text exposition of
// `metrics`. Meant for a scraper on a private network; it shows counts only.
class MetricsServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    explicit MetricsServer(const ServiceMetrics *metrics, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    const ServiceMetrics *m_metrics;
};
