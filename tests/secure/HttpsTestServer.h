#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSsl>
#include <QString>
#include <QTemporaryDir>

#include <functional>

class QSslServer;
class QSslSocket;

// A real HTTPS endpoint on 127.0.0.1 (port 0) for the secure-service client:
// a throw-away CA and server certificate made with the openssl tool, TLS 1.2
// or newer, one GET per connection. It records what arrived and answers with
// whatever the handler returns. The server reads queries as a servlet would
// ("+" is a space, %XX a byte), so a value that was not encoded shows up
// changed.
class HttpsTestServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target;  // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QSsl::SslProtocol protocol = QSsl::UnknownProtocol;

        QByteArray path() const;
        QByteArray header(const QByteArray &name) const;
        // Query parameters decoded as a form decoder does, in order.
        QList<QPair<QString, QString>> query() const;
        QString queryValue(const QString &name) const;
    };
    using Handler = std::function<QByteArray(const Request &)>;

    HttpsTestServer();
    ~HttpsTestServer() override;

    // Makes the certificates and listens; false with a reason on failure.
    bool start(QString *error);

    QString caFile() const;
    QString baseUrl() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    QList<Request> requests;

    // Runs the openssl tool in `workDir`; false with its stderr on failure.
    static bool openssl(const QStringList &args, const QString &workDir, QString *error,
                        QByteArray *standardOutput = nullptr);

private:
    void serve(QSslSocket *socket);

    QTemporaryDir m_dir;
    QSslServer *m_server = nullptr;
    Handler m_handler;
};
