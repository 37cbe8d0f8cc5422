#include "HttpsTestServer.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <memory>

// "/MailServer/ping.action?userMail=a%40b.cn" gives "/MailServer/ping.action"; a target with no
// '?' is returned whole.
QByteArray HttpsTestServer::Request::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

// Names match without regard to case, and the first match wins. A missing header gives an empty
// array, the same as a header sent with no value.
QByteArray HttpsTestServer::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

QList<QPair<QString, QString>> HttpsTestServer::Request::query() const
{
    QList<QPair<QString, QString>> items;
    const qsizetype q = target.indexOf('?');
    if (q < 0)
        return items;
    // '+' is replaced before percent decoding, so "a+b%2Bc" becomes "a b+c": only a literal '+'
    // turns into a space.
    auto decode = [](QByteArray part) {
        part.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
    };
    for (const QByteArray &pair : target.mid(q + 1).split('&')) {
        const qsizetype eq = pair.indexOf('=');
        items.append({decode(eq < 0 ? pair : pair.left(eq)), eq < 0 ? QString() : decode(pair.mid(eq + 1))});
    }
    return items;
}

// The first parameter with that decoded name wins; if none matches, the result is a null QString.
QString HttpsTestServer::Request::queryValue(const QString &name) const
{
    for (const auto &item : query()) {
        if (item.first == name)
            return item.second;
    }
    return QString();
}

HttpsTestServer::HttpsTestServer() = default;

HttpsTestServer::~HttpsTestServer() = default;

// Waits up to 60 seconds. A timeout, a crash or a nonzero exit code all count as failure, and the
// error then holds the arguments and stderr. stdout is handed back only on success.
bool HttpsTestServer::openssl(const QStringList &args, const QString &workDir, QString *error,
                              QByteArray *standardOutput)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl %1: %2").arg(args.join(QLatin1Char(' ')),
                                                         QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    if (standardOutput)
        *standardOutput = p.readAllStandardOutput();
    return true;
}

bool HttpsTestServer::start(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString dir = m_dir.path();
    // The SAN entries are the names a client can verify this certificate against; the CN set below
    // plays no part.
    QFile ext(m_dir.filePath(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly)
        || ext.write("basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n") < 0) {
        *error = QStringLiteral("cannot write server.ext");
        return false;
    }
    ext.close();
    const QStringList ec{QStringLiteral("-algorithm"), QStringLiteral("EC"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:P-256")};
    // The order matters because each step reads files written by earlier ones: CA key, self-signed
    // CA, server key, request, then the CA signs the request with server.ext. The || chain stops
    // at the first failure and keeps that step's error.
    if (!openssl(QStringList{"genpkey"} + ec + QStringList{"-out", "ca.key"}, dir, error)
        || !openssl({"req", "-new", "-x509", "-key", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                     "/CN=Mail client test CA"},
                    dir, error)
        || !openssl(QStringList{"genpkey"} + ec + QStringList{"-out", "server.key"}, dir, error)
        || !openssl({"req", "-new", "-key", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}, dir, error)
        || !openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
                    dir, error))
        return false;

    QFile certFile(m_dir.filePath(QStringLiteral("server.pem")));
    QFile keyFile(m_dir.filePath(QStringLiteral("server.key")));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the server certificate");
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    config.setProtocol(QSsl::TlsV1_2OrLater);
    // VerifyNone means the server asks clients for no certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Bad PEM yields a null certificate or key instead of an error, so this check is the only
    // place a load failure shows.
    if (config.localCertificate().isNull() || config.privateKey().isNull()) {
        *error = QStringLiteral("server certificate or key did not load");
        return false;
    }

    m_server = new QSslServer(this);
    m_server->setSslConfiguration(config);
    // One signal can stand for several waiting connections, so the loop drains them all.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (m_server->hasPendingConnections())
            serve(qobject_cast<QSslSocket *>(m_server->nextPendingConnection()));
    });
    // Port 0 lets the system choose the port; baseUrl reads it back from serverPort.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        *error = m_server->errorString();
        return false;
    }
    return true;
}

QString HttpsTestServer::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString HttpsTestServer::baseUrl() const
{
    // Before start has created the server, the URL ends in port 0.
    return QStringLiteral("https://127.0.0.1:%1").arg(m_server ? m_server->serverPort() : 0);
}

void HttpsTestServer::serve(QSslSocket *socket)
{
    if (!socket)
        return;
    // Each socket deletes itself once the client or the server closes it.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // The buffer is shared by the lambda's copies and collects chunks until the blank line that
    // ends the head arrives.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        // A request line such as "GET /x?y HTTP/1.1" splits on spaces into method, target and
        // version.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // colon > 0 skips lines with no colon and lines whose name would be empty.
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Content-Length is never read, so the body holds only bytes already buffered after the
        // blank line.
        request.body = buffer->mid(end + 4);
        request.protocol = socket->sessionProtocol();
        buffer->clear();
        requests.append(request);
        // With no handler set, the answer is "{}".
        const QByteArray body = m_handler ? m_handler(request) : QByteArray("{}");
        // The response states Connection: close and the server then disconnects, so each
        // connection carries exactly one exchange.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json;charset=UTF-8\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    });
}
