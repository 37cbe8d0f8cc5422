/*
 * Runs the mailctl decrypt command as a child process against a .tervalin file that the test
 * encrypts itself, and checks the exit status, standard output and standard error. initTestCase
 * must run first. It sets up the profile, the key pair and the HTTPS test server, encrypts the
 * fixture mail, and keeps its bytes in m_mime and the file's path in m_file for the decrypt cases.
 */
#include "HttpsTestServer.h"
#include "TestKeys.h"
#include "TestProfile.h"

#include "app/ConfigSettings.h"
#include "secure/MailEncryption.h"
#include "secure/UserKeys.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

// mailctl decrypt against files written as the send flow writes them.
class tst_DecryptCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void decryptsToStdout();
    void wrongCcFails();
    void shortFileIsAFormatError();
    void usageErrors_data();
    void usageErrors();

private:
    struct Result
    {
        int status = -1;
        QByteArray out;
        QByteArray err;
    };
    Result mailctl(const QStringList &args);
    QString writeTervalin(const QString &name, const QString &text);

    TestProfile m_profile;
    HttpsTestServer m_server;
    TestKeys m_keys;
    QByteArray m_mime;
    QString m_file;
};

void tst_DecryptCommand::initTestCase()
{
    QVERIFY(m_profile.isValid());
    m_profile.setLanguage(QStringLiteral("lang_EN"));
    QString error;
    QVERIFY2(m_keys.generate(m_profile.path(), 1024, &error), qPrintable(error));
    QVERIFY2(m_server.start(&error), qPrintable(error));
    // The service settings must be in config.ini before installUserKeys runs, because that call
    // gets the process-wide key pair through a login reply from this server.
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_server.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_server.caFile());
    QVERIFY2(installUserKeys(m_server, m_keys, QStringLiteral("alice@example.org"), &error), qPrintable(error));

    QFile fixture(QStringLiteral(SECURE_TEST_DATA "/chinese-text-with-attachment.eml"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    m_mime = fixture.readAll();
    QString encrypted;
    QVERIFY(MailEncryption::encryptMailText(MailEncryption::fromLocal8Bit(m_mime), "20240115102030123",
                                            "alice@example.org", "Bob <bob@example.org>;", "carol@example.net",
                                            UserKeys::keyPair(), &encrypted));
    m_file = writeTervalin("20240115102030123.tervalin", encrypted);
}

QString tst_DecryptCommand::writeTervalin(const QString &name, const QString &text)
{
    QFile file(m_profile.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The trailing newline checks that the command still reads the one encrypted line when a line
    // end follows it.
    file.write(text.toUtf8() + "\n");
    return file.fileName();
}

tst_DecryptCommand::Result tst_DecryptCommand::mailctl(const QStringList &args)
{
    QProcess p;
    p.start(qEnvironmentVariable("MAILCTL"), args);
    Result r;
    // A run that takes longer than 30 seconds keeps status -1, and a crash also maps to -1 below,
    // so neither can pass for an exit code.
    if (!p.waitForFinished(30000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void tst_DecryptCommand::decryptsToStdout()
{
    // The stored sender and recipients differ from the encrypt call in display names, spacing and
    // the trailing ';'. Decrypt still succeeds and prints the original MIME bytes unchanged.
    const Result r = mailctl({"decrypt", m_file, "--sender", QString::fromUtf8("张三<alice@example.org>"), "--to",
                              "Bob<bob@example.org>", "--cc", "carol@example.net"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, m_mime);
}

void tst_DecryptCommand::wrongCcFails()
{
    // Leaving out the cc the mail was encrypted for changes the address text that the key is
    // derived from, so the key step fails and stdout stays empty.
    const Result r = mailctl({"decrypt", m_file, "--sender", "alice<alice@example.org>", "--to", "bob@example.org"});
    QVERIFY(r.status != 0);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.contains("RSA decrypt failed"), r.err.constData());
}

void tst_DecryptCommand::shortFileIsAFormatError()
{
    // Thirty characters fall short of the 32 that nonce and header take, so this is reported as
    // damage and not as a decrypt failure.
    const QString file = writeTervalin("short.tervalin", QString(30, QLatin1Char('5')));
    const Result r = mailctl({"decrypt", file, "--sender", "a<a@x.org>", "--to", "b@y.org"});
    QVERIFY(r.status != 0);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.contains("The encrypted mail is damaged"), r.err.constData());
}

void tst_DecryptCommand::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    // Exit status 2 marks a usage error. The no-to row names a file that does not exist and still
    // gets 2, so the arguments are checked before any file is read. A well-formed call on a
    // missing file gets 1.
    QTest::newRow("no-file") << QStringList{"decrypt", "--sender", "a", "--to", "b"} << 2;
    QTest::newRow("no-to") << QStringList{"decrypt", "f.tervalin", "--sender", "a"} << 2;
    QTest::newRow("missing-file") << QStringList{"decrypt", "nowhere.tervalin", "--sender", "a", "--to", "b"} << 1;
}

void tst_DecryptCommand::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    const Result r = mailctl(args);
    QCOMPARE(r.status, status);
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
}

QTEST_GUILESS_MAIN(tst_DecryptCommand)
#include "tst_DecryptCommand.moc"
