/*
 * Tests the encrypted mail line built by MailEncryption. This covers the MD5-based nonce, the
 * canonical address text that the wrapping key is derived from, and round trips between
 * compose-side and receive-side addresses. It also covers the fixed layout of header and parts,
 * and the failures that damage or other addresses cause. Text too short to parse raises a format
 * error through FormatErrorRelay; the resulting notice appears later on the user-interface thread,
 * where ThreadNotifier records it. initTestCase installs a 1024-bit key pair through the HTTPS
 * test server, and every encryption uses UserKeys::keyPair() with the fixed send time SendTime.
 */
#include "HttpsTestServer.h"
#include "app/ClientEnvironment.h"
#include "TestKeys.h"
#include "TestProfile.h"

#include "accounts/UserNotifier.h"
#include "app/ConfigSettings.h"
#include "app/Language.h"
#include "secure/DesCipher.h"
#include "secure/FormatErrorRelay.h"
#include "secure/MailEncryption.h"
#include "secure/SecureService.h"
#include "secure/UserKeys.h"
#include "secure/mailRSA.h"

#include <QLoggingCategory>
#include <QFile>
#include <QSignalSpy>
#include <QTextCodec>
#include <QThread>
#include <QtTest>

namespace {

// Records which thread a notice was shown on.
class ThreadNotifier : public UserNotifier
{
public:
    // Installing on construction and clearing on destruction limit the capture to the test
    // function that declares the notifier.
    ThreadNotifier() { install(this); }
    ~ThreadNotifier() override { install(nullptr); }
    // For each notice, keeps the key of the text pair, the icon and the calling thread, so tests
    // can check what was shown and on which thread.
    void notice(Pair, Pair text, Icon icon, const QString & = QString()) override
    {
        shown << QString::fromLatin1(text.key);
        icons << icon;
        threads << QThread::currentThread();
    }
    // Always answers no.
    bool ask(Pair, Pair, const QString & = QString()) override { return false; }
    QStringList shown;
    QList<Icon> icons;
    QList<QThread *> threads;
};

const QString SendTime = QStringLiteral("20240115102030123");
// The value decryptMailBody returns when the key step fails; it also logs this text as a debug
// line.
const QString Failed = QStringLiteral("RSA decrypt failed");

} // namespace

class tst_MailEncryption : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void md5MiddleHex_data();
    void md5MiddleHex();
    void canonicalAddressText_data();
    void canonicalAddressText();

    void roundTrip_data();
    void roundTrip();
    void headerCarriesPartLengths();
    void otherAddressesOrDamageFail_data();
    void otherAddressesOrDamageFail();
    void shortTextGivesFormatErrorOnUiThread();
    void thirtyTwoCharactersAreParsed();
    void windowsPeerTextInGbk();
    void noticeLinksToTheMailPage();
    void unusablePrivateKeyFailsTheKeyStep();

private:
    QString encrypt(const QString &sender, const QString &to, const QString &cc);

    TestProfile m_profile;
    HttpsTestServer m_server;
    TestKeys m_keys;
    QByteArray m_mime;
};

void tst_MailEncryption::initTestCase()
{
    // The failures these tests expect are debug lines, off by default.
    QLoggingCategory::setFilterRules(QStringLiteral("mail.*.debug=true"));
    QVERIFY(m_profile.isValid());
    QString error;
    QVERIFY2(m_keys.generate(m_profile.path(), 1024, &error), qPrintable(error));
    QVERIFY2(m_server.start(&error), qPrintable(error));
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_server.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_server.caFile());
    QVERIFY2(installUserKeys(m_server, m_keys, QStringLiteral("alice@example.org"), &error), qPrintable(error));

    QFile fixture(QStringLiteral(SECURE_TEST_DATA "/chinese-text-with-attachment.eml"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    m_mime = fixture.readAll();
    // The fixture must hold CR LF line ends and Chinese text so that the round trip covers both.
    QVERIFY(m_mime.contains("\r\n") && m_mime.contains("你好"));
}

// An empty string means encryption failed, which callers check with isEmpty.
QString tst_MailEncryption::encrypt(const QString &sender, const QString &to, const QString &cc)
{
    QString encrypted;
    if (!MailEncryption::encryptMailText(MailEncryption::fromLocal8Bit(m_mime), SendTime, sender, to, cc,
                                         UserKeys::keyPair(), &encrypted))
        return QString();
    return encrypted;
}

void tst_MailEncryption::md5MiddleHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Each expected value is characters 8 to 23 of the 32-digit MD5 hex. For example, MD5 of abc
    // is 900150983cd24fb0d6963f7d28e17f72, whose middle is 3cd24fb0d6963f7d.
    QTest::newRow("abc") << "abc" << "3cd24fb0d6963f7d";
    QTest::newRow("empty") << "" << "8f00b204e9800998";
    // Latin-1 bytes: "é" is the one byte E9, not its UTF-8 pair.
    QTest::newRow("latin1-not-utf8") << QString::fromUtf8("é") << "94691ddd1dfb0aca";
}

void tst_MailEncryption::md5MiddleHex()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(MailEncryption::md5MiddleHex(text), expected);
}

void tst_MailEncryption::canonicalAddressText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("expected");
    // Entries split on ';' lose any display name and brackets, and empty entries are dropped. The
    // rest are sorted and joined with nothing between. For example, 'Bob <bx>;ay;' gives bx and
    // ay, sorted to aybx.
    QTest::newRow("name-bracket-address-empty-last") << "Bob <bx>;ay;" << false << "aybx";
    QTest::newRow("plain-pair") << "ay;bx" << false << "aybx";
    // Text with no ';' comes back unchanged, even when cut is set.
    QTest::newRow("no-semicolon-unchanged") << "Bob <bx>" << true << "Bob <bx>";
    // Duplicates are found case-sensitively after bracket removal, so a@x and <a@x> merge while
    // A@x stays.
    QTest::newRow("repeats-dropped") << "a@x;A@x;a@x;<a@x>" << false << "A@xa@x";
    // Sorting is by UTF-16 code unit, which puts upper case before lower case.
    QTest::newRow("code-unit-order-upper-first") << "b;B;a" << false << "Bab";
    // The address runs from after the first '<' up to the next '<', so a@y is kept and the rest of
    // the entry is dropped.
    QTest::newRow("second-open-bracket-ends-address") << "x <a@y<z>;q" << false << "a@yq";
    // With cut set, a CR LF and the rest of its entry up to ';' are removed; without it they stay
    // in the text.
    QTest::newRow("crlf-cut-when-asked") << "a@x\r\nFolded;b@y" << true << "a@xb@y";
    QTest::newRow("crlf-kept-otherwise") << "a@x\r\nFolded;b@y" << false << "a@x\r\nFoldedb@y";
    QTest::newRow("chinese-display-names")
        << QString::fromUtf8("张三<alice@example.org>;Bob <bob@example.org>;王五 <dave@example.com>") << false
        << "alice@example.orgbob@example.orgdave@example.com";
}

void tst_MailEncryption::canonicalAddressText()
{
    QFETCH(QString, text);
    QFETCH(bool, cut);
    QFETCH(QString, expected);
    QCOMPARE(MailEncryption::canonicalAddressText(text, cut), expected);
}

void tst_MailEncryption::roundTrip_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("storedSender");
    QTest::addColumn<QString>("storedTo");
    QTest::addColumn<QString>("storedCc");
    QTest::addColumn<QString>("fileEnd");

    // What the compose window holds against what the receiver stores for
    // the same mail: display names differ, order differs, trailing ";".
    QTest::newRow("to-and-cc") << "alice@example.org"
                               << "Bob <bob@example.org>;carol@example.net;"
                               << QString::fromUtf8("王五 <dave@example.com>")
                               << QString::fromUtf8("张三<alice@example.org>")
                               << "carol@example.net;Bob<bob@example.org>"
                               << QString::fromUtf8("王五<dave@example.com>") << "";
    // The stored sender has surrounding spaces and a display name around the same address, and it
    // still matches.
    QTest::newRow("to-only") << "alice@example.org"
                             << "bob@example.org"
                             << ""
                             << " alice<alice@example.org> "
                             << "bob@example.org"
                             << ""
                             << "";
    // A CR LF after the encrypted line, as in a received file, must not disturb decryption.
    QTest::newRow("file-as-received-with-line-end") << "alice@example.org"
                                                    << "bob@example.org;"
                                                    << "carol@example.net"
                                                    << "alice<alice@example.org>"
                                                    << "bob@example.org"
                                                    << "carol@example.net"
                                                    << "\r\n";
}

void tst_MailEncryption::roundTrip()
{
    QFETCH(QString, sender);
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(QString, storedSender);
    QFETCH(QString, storedTo);
    QFETCH(QString, storedCc);
    QFETCH(QString, fileEnd);

    const QString encrypted = encrypt(sender, to, cc);
    QVERIFY(!encrypted.isEmpty());
    // One line of ASCII.
    QCOMPARE(encrypted.toLatin1(), encrypted.toUtf8());
    QVERIFY(!encrypted.contains(QLatin1Char('\n')) && !encrypted.contains(QLatin1Char('\r')));
    // The first 16 characters are the nonce, which is md5MiddleHex of the send time.
    QCOMPARE(encrypted.left(16), MailEncryption::md5MiddleHex(SendTime));

    const QString inner
        = MailEncryption::decryptMailBody(encrypted + fileEnd, storedSender, storedTo, storedCc);
    QCOMPARE(MailEncryption::toLocal8Bit(inner), m_mime);
}

void tst_MailEncryption::headerCarriesPartLengths()
{
    // A 1024-bit public key text is 216 characters: DES gives 224 bytes,
    // Base64 300 characters; the sealed block is 128 bytes, 172 characters.
    QCOMPARE(UserKeys::publicKeyText().size(), 216);
    const QString encrypted = encrypt("a@x.org", "b@y.org", "");
    // Characters 16 to 31 are the header. The parts follow at fixed offsets: 300 characters of
    // wrapped public key from 32, then 172 of sealed mail key from 332, then the body from 504.
    QCOMPARE(encrypted.mid(16, 16), QStringLiteral("301a171x55555555"));
    const QByteArray part1 = QByteArray::fromBase64(encrypted.mid(32, 300).toLatin1());
    // The wrapping key is md5MiddleHex of the canonical addresses followed by the nonce, so anyone
    // with the same addresses and send time can rebuild it.
    const QString wrappingKey
        = MailEncryption::md5MiddleHex(QStringLiteral("a@x.orgb@y.org") + MailEncryption::md5MiddleHex(SendTime));
    QCOMPARE(QString::fromUtf8(desDecrypt(part1, wrappingKey.toLatin1())), UserKeys::publicKeyText());
    QCOMPARE(QByteArray::fromBase64(encrypted.mid(332, 172).toLatin1()).size(), 128);
    // Every mail gets its own mail key.
    QVERIFY(encrypt("a@x.org", "b@y.org", "").mid(332) != encrypted.mid(332));
}

void tst_MailEncryption::otherAddressesOrDamageFail_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("storedSender");
    QTest::addColumn<QString>("storedTo");
    QTest::addColumn<QString>("storedCc");
    const QString s = QStringLiteral("alice<alice@example.org>");
    const QString t = QStringLiteral("bob@example.org");
    const QString c = QStringLiteral("carol@example.net");
    QTest::newRow("cc-missing-on-the-receiving-side") << "" << s << t << "";
    QTest::newRow("other-sender") << "" << "mallory<mallory@example.org>" << t << c;
    QTest::newRow("other-nonce") << "nonce" << s << t << c;
    QTest::newRow("public-key-part-damaged") << "part1" << s << t << c;
    QTest::newRow("sealed-key-damaged") << "part2" << s << t << c;
    QTest::newRow("header-without-a") << "no-a" << s << t << c;
    QTest::newRow("header-lengths-past-the-end") << "long" << s << t << c;
    QTest::newRow("sealed-key-over-128-bytes") << "big-block" << s << t << c;
}

void tst_MailEncryption::otherAddressesOrDamageFail()
{
    QFETCH(QString, damage);
    QFETCH(QString, storedSender);
    QFETCH(QString, storedTo);
    QFETCH(QString, storedCc);
    QString text = encrypt("alice@example.org", "bob@example.org", "carol@example.net");
    QVERIFY(!text.isEmpty());
    // flip always changes the character: an 'A' becomes 'B' and anything else becomes 'A'.
    auto flip = [&text](qsizetype at) { text[at] = text.at(at) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A'); };
    // Positions 3, 182 and 392 fall inside the nonce, the public-key part and the sealed-key part.
    if (damage == QLatin1String("nonce"))
        flip(3);
    else if (damage == QLatin1String("part1"))
        flip(32 + 150);
    else if (damage == QLatin1String("part2"))
        flip(332 + 60);
    else if (damage == QLatin1String("no-a"))
        text.replace(16, 16, QStringLiteral("301b171x55555555"));
    else if (damage == QLatin1String("long"))
        text.replace(16, 16, QStringLiteral("301a99999999x555"));
    else if (damage == QLatin1String("big-block"))
        text = text.left(16) + QStringLiteral("1a200x5555555555") + QString(201, QLatin1Char('Q')) + text.mid(504);

    QSignalSpy formatErrors(FormatErrorRelay::instance(), &FormatErrorRelay::signalFormatError);
    // Every row must fail in the key step, with the debug line and the return value Failed, and
    // none may count as a format error.
    QTest::ignoreMessage(QtDebugMsg, "RSA decrypt failed");
    QCOMPARE(MailEncryption::decryptMailBody(text, storedSender, storedTo, storedCc), Failed);
    QCOMPARE(formatErrors.size(), 0);
}

void tst_MailEncryption::shortTextGivesFormatErrorOnUiThread()
{
    ThreadNotifier notifier;
    QSignalSpy formatErrors(FormatErrorRelay::instance(), &FormatErrorRelay::signalFormatError);
    // 31 characters are one short of the 32 that nonce and header need.
    const QString text(31, QLatin1Char('5'));
    QString result = QStringLiteral("unset");
    // Decrypting on a worker thread checks that the notice is handed to the user-interface thread
    // and not shown where the error happened.
    QThread *worker = QThread::create([&result, text] {
        result = MailEncryption::decryptMailBody(text, "a<a@x>", "b@y", "");
    });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    QVERIFY(result.isEmpty());
    QCOMPARE(formatErrors.size(), 1);
    // Nothing is shown until the user-interface thread runs its events.
    QVERIFY(notifier.shown.isEmpty());
    // QTRY_COMPARE runs the event loop until the queued notice arrives.
    QTRY_COMPARE(notifier.shown, QStringList{"msg_content_formatError"});
    QCOMPARE(notifier.icons.first(), UserNotifier::Warning);
    QCOMPARE(notifier.threads.first(), QCoreApplication::instance()->thread());
}

void tst_MailEncryption::thirtyTwoCharactersAreParsed()
{
    ThreadNotifier notifier;
    QTest::ignoreMessage(QtDebugMsg, "RSA decrypt failed");
    // Exactly 32 characters, a nonce plus a header, pass the length check and fail in the key step
    // instead. No notice appears, even after events are processed.
    const QString text = MailEncryption::md5MiddleHex(SendTime) + QStringLiteral("1a0x555555555555");
    QCOMPARE(text.size(), 32);
    QCOMPARE(MailEncryption::decryptMailBody(text, "a<a@x>", "b@y", ""), Failed);
    QCoreApplication::processEvents();
    QVERIFY(notifier.shown.isEmpty());
}

void tst_MailEncryption::windowsPeerTextInGbk()
{
    // A peer on a Chinese Windows writes the MIME text in GBK; here the
    // locale is UTF-8, and bytes that are not UTF-8 are read as GB18030.
    const QString chinese = QString::fromUtf8("Subject: 测试\r\n\r\n中文正文，来自GBK。\r\n");
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(chinese);
    QVERIFY(gbk != chinese.toUtf8());

    const QString text = encrypt("alice@example.org", "bob@example.org", "");
    // The sealed part opens with the public key to give the 16-byte mail key. The test then uses
    // that key to DES-encrypt GBK bytes as the body, as such a peer would.
    QByteArray mailKey;
    mailRSA opener;
    opener.loadPublicKey(UserKeys::publicKeyText());
    const QByteArray sealed = QByteArray::fromBase64(text.mid(332, 172).toLatin1());
    QCOMPARE(opener.publicDecrypt(reinterpret_cast<const unsigned char *>(sealed.constData()), int(sealed.size()),
                                  &mailKey),
             16);
    // The first 504 characters are kept, so nonce, header and key parts stay valid for these
    // addresses.
    const QString peerText = text.left(504) + QString::fromLatin1(desEncrypt(gbk, mailKey.left(16)).toBase64());
    // The GBK bytes are not valid UTF-8, so they are read as GB18030 and give back the original
    // text.
    QCOMPARE(MailEncryption::decryptMailBody(peerText, "alice<alice@example.org>", "bob@example.org", ""),
             chinese);
}

void tst_MailEncryption::noticeLinksToTheMailPage()
{
    // The link points at the service base URL with the send time as uid, and its text is the
    // decode-online phrase.
    const QString link = QStringLiteral("<a href=%1/MailServer/indexPage.action?uid=%2>%3</a>")
                             .arg(m_server.baseUrl(), SendTime,
                                  Language::pair("writeMail_content_decodeOnline", "writeMailContentDecodeOnline"));
    const QString tip = Language::pair("writeMail_content_tip", "writeMailContentTip");
    QCOMPARE(MailEncryption::noticeHtml(SendTime, false, ClientEnvironment::fromConfig().serviceBaseUrl), tip + link);
    // The true flag appends the period text after the link.
    QCOMPARE(MailEncryption::noticeHtml(SendTime, true, ClientEnvironment::fromConfig().serviceBaseUrl),
             tip + link + Language::pair("writeMail_content_period", "writeMailContentPeriod"));
}

void tst_MailEncryption::unusablePrivateKeyFailsTheKeyStep()
{
    // The public half is real but the private text is not a key. encryptMailText must therefore
    // fail and leave the output string as it was.
    const MailKeyPair broken{m_keys.publicKeyText, QStringLiteral("bm90IGEga2V5")};
    QString encrypted = QStringLiteral("untouched");
    QVERIFY(!MailEncryption::encryptMailText(QStringLiteral("x"), SendTime, "a@x", "b@y", "", broken, &encrypted));
    QCOMPARE(encrypted, QStringLiteral("untouched"));
}

QTEST_GUILESS_MAIN(tst_MailEncryption)
#include "tst_MailEncryption.moc"
