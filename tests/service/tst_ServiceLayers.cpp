// Linked with the service's base set only (settings, crypto, MIME/SMTP): the
// service signs verification mail and reads encrypted-mail texts without
// GMime, libcurl or the account store.
#include "compose/MimeHtml.h"
#include "compose/MimeMessage.h"
#include "compose/EmailAddress.h"
#include "compose/SmtpClient.h"
#include "secure/MailEncryption.h"
#include "secure/MailKeyPair.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The Base64 body of a PEM file, as the service hands keys out.
QString pemBody(const QByteArray &pem)
{
    // Drops every line that starts with five dashes, so the BEGIN and END armour lines both go,
    // and joins the remaining lines with their whitespace trimmed; empty input gives an empty
    // string.
    QString body;
    for (const QByteArray &line : pem.split('\n')) {
        if (!line.startsWith("-----"))
            body += QString::fromLatin1(line.trimmed());
    }
    return body;
}

} // namespace

class tst_ServiceLayers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encryptedMimeOpensWithKeysPassedIn();
};

void tst_ServiceLayers::encryptedMimeOpensWithKeysPassedIn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString privatePem = dir.filePath(QStringLiteral("private.pem"));
    const QString publicPem = dir.filePath(QStringLiteral("public.pem"));
    // The key pair comes from the openssl tool, so it must be on the path; -traditional writes the
    // classic RSA private key form instead of PKCS#8, and a nonzero exit fails here before any
    // file is read.
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                               {QStringLiteral("genrsa"), QStringLiteral("-traditional"), QStringLiteral("-out"),
                                privatePem, QStringLiteral("1024")}),
             0);
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("rsa"), QStringLiteral("-in"), privatePem,
                                                           QStringLiteral("-pubout"), QStringLiteral("-out"),
                                                           publicPem}),
             0);
    QFile privateFile(privatePem);
    QFile publicFile(publicPem);
    QVERIFY(privateFile.open(QIODevice::ReadOnly) && publicFile.open(QIODevice::ReadOnly));
    // Both keys go in as bare Base64 bodies with no armour lines, in brace order: public first,
    // then private.
    const MailKeyPair keys{pemBody(publicFile.readAll()), pemBody(privateFile.readAll())};

    MimeMessage message;
    EmailAddress sender(QStringLiteral("alice@example.org"), QStringLiteral("Alice"));
    EmailAddress recipient(QStringLiteral("bob@example.org"));
    // Sender, recipient and body are passed by address and stay alive until the test returns, past
    // renderedText and the encryption.
    message.setSender(&sender);
    message.addRecipient(&recipient);
    message.setSubject(QStringLiteral("Verification"));
    MimeHtml body(QStringLiteral("<p>1234</p>"));
    message.addPart(&body);
    const QString mime = message.renderedText();
    QVERIFY(mime.contains(QLatin1String("Subject:")));
    // The client that would carry it out, built from the same set.
    const SmtpClient client(QStringLiteral("smtp.example.org"), 465, SmtpClient::SslConnection);
    QCOMPARE(client.port(), quint16(465));

    QString encrypted;
    // Only the encrypting call is given the key pair; the decrypting call gets the same two
    // addresses and the same last argument, and its result must equal the rendered MIME text
    // exactly.
    QVERIFY(MailEncryption::encryptMailText(mime, QStringLiteral("20240115102030123"),
                                            QStringLiteral("alice@example.org"), QStringLiteral("bob@example.org"),
                                            QString(), keys, &encrypted));
    QCOMPARE(MailEncryption::decryptMailBody(encrypted, QStringLiteral("alice@example.org"),
                                             QStringLiteral("bob@example.org"), QString()),
             mime);
}

QTEST_GUILESS_MAIN(tst_ServiceLayers)
#include "tst_ServiceLayers.moc"
