/*
 * generate has the openssl tool make an RSA key pair in a folder and keeps each key's PEM body
 * without its armour lines. installUserKeys sets the test server's handler to answer with those
 * keys, wrapped at 64 characters with CRLF and base64-encoded. It then makes one UserKeys request
 * and checks that the private key text UserKeys holds afterwards equals the generated one.
 */
#include "TestKeys.h"
#include "app/ClientEnvironment.h"

#include "HttpsTestServer.h"
#include "secure/UserKeys.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

// Lines starting with "-----" are dropped and the others are joined trimmed, so the result is one
// unbroken base64 string.
QString TestKeys::pemBody(const QByteArray &pem)
{
    QString body;
    for (const QByteArray &line : pem.split('\n')) {
        if (!line.startsWith("-----"))
            body += QString::fromLatin1(line.trimmed());
    }
    return body;
}

// A 130-character body becomes lines of 64, 64 and 2 characters, each ending in CRLF; an empty
// body gives an empty string.
QString TestKeys::withCrLf(const QString &body)
{
    QString out;
    for (qsizetype i = 0; i < body.size(); i += 64)
        out += body.mid(i, 64) + QStringLiteral("\r\n");
    return out;
}

bool TestKeys::generate(const QString &dir, int bits, QString *error)
{
    const QString tag = QString::number(bits);
    const QString generated = QStringLiteral("genrsa-%1.pem").arg(tag);
    // With bits 2048 the files are rsa-2048.pem and rsa-2048.pub.pem.
    privatePemFile = QDir(dir).filePath(QStringLiteral("rsa-%1.pem").arg(tag));
    publicPemFile = QDir(dir).filePath(QStringLiteral("rsa-%1.pub.pem").arg(tag));
    // genrsa writes PKCS#8 nowadays; the service's private key text is PKCS#1.
    if (!HttpsTestServer::openssl({"genrsa", "-out", generated, tag}, dir, error)
        || !HttpsTestServer::openssl({"rsa", "-in", generated, "-traditional", "-out", privatePemFile}, dir, error)
        || !HttpsTestServer::openssl({"rsa", "-in", generated, "-pubout", "-out", publicPemFile}, dir, error))
        return false;
    QFile priv(privatePemFile);
    QFile pub(publicPemFile);
    if (!priv.open(QIODevice::ReadOnly) || !pub.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the generated keys");
        return false;
    }
    privateKeyText = pemBody(priv.readAll());
    publicKeyText = pemBody(pub.readAll());
    return true;
}

bool installUserKeys(HttpsTestServer &server, const TestKeys &keys, const QString &address, QString *error)
{
    // keys is captured by copy, so the handler keeps working after the caller's TestKeys is gone;
    // every request gets the same reply.
    server.setHandler([keys](const HttpsTestServer::Request &) {
        QJsonObject reply{
            {"isSuccess", false},
            {"publicKey", QString::fromLatin1(TestKeys::withCrLf(keys.publicKeyText).toUtf8().toBase64())},
            {"privateKey", QString::fromLatin1(TestKeys::withCrLf(keys.privateKeyText).toUtf8().toBase64())},
        };
        return QJsonDocument(reply).toJson(QJsonDocument::Compact);
    });
    UserKeys request(ClientEnvironment::fromConfig());
    QSignalSpy replied(&request, &UserKeys::signalUserKeysReplied);
    request.requestUserKeys(address);
    // The first argument of the first emission must be true; a timeout fails the same way.
    if (!replied.wait(20000) || !replied.at(0).at(0).toBool()) {
        *error = QStringLiteral("the key reply was not granted");
        return false;
    }
    // The stored text must equal the unwrapped PEM body, so the client must have undone both the
    // base64 and the CRLF wrapping.
    if (UserKeys::privateKeyText() != keys.privateKeyText) {
        *error = QStringLiteral("the private key text differs after the reply");
        return false;
    }
    return true;
}
