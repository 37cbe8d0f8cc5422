// Where redirected connections go: the entries' parsing and matching.

#include "app/ConnectTo.h"

#include <QTest>

// Table-driven check that ConnectTo::parse and ConnectTo::resolve send a host and port to the
// target named by a comma-separated list of host:port:targetHost:targetPort entries.
class tst_ConnectTo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolve_data();
    void resolve();
};

void tst_ConnectTo::resolve_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("targetHost");
    QTest::addColumn<int>("targetPort");

    // Two entries for one host that differ only by port.
    const QByteArray two = "smtp.test.local:25:127.0.0.1:40025,smtp.test.local:465:127.0.0.1:40465";
    // With no variable, every connection goes where it was asked.
    QTest::newRow("unset") << QByteArray() << "smtp.a.com" << 25 << "smtp.a.com" << 25;
    QTest::newRow("first entry") << two << "smtp.test.local" << 25 << "127.0.0.1" << 40025;
    QTest::newRow("second entry") << two << "smtp.test.local" << 465 << "127.0.0.1" << 40465;
    QTest::newRow("host compared without case") << two << "SMTP.Test.Local" << 465 << "127.0.0.1" << 40465;
    QTest::newRow("other port untouched") << two << "smtp.test.local" << 587 << "smtp.test.local" << 587;
    QTest::newRow("other host untouched") << two << "pop.test.local" << 25 << "pop.test.local" << 25;
    // An empty host field matches any host.
    QTest::newRow("any host") << QByteArray(":25:127.0.0.1:1025") << "x.y" << 25 << "127.0.0.1" << 1025;
    // An empty port field matches any port, and an empty target port keeps the requested one.
    QTest::newRow("any port, same port") << QByteArray("a.b::127.0.0.1:") << "a.b" << 995 << "127.0.0.1" << 995;
    // An empty target host keeps the requested host.
    QTest::newRow("same host, other port") << QByteArray("a.b:25::2525") << "a.b" << 25 << "a.b" << 2525;
    // Brackets around an IPv6 target are stripped from the result.
    QTest::newRow("IPv6 target") << QByteArray("a.b:25:[::1]:2525") << "a.b" << 25 << "::1" << 2525;
    QTest::newRow("first match wins") << QByteArray("a.b:25:one:1,a.b:25:two:2") << "a.b" << 25 << "one" << 1;
    QTest::newRow("blanks around entries") << QByteArray(" a.b:25:one:1 , c.d:25:two:2 ") << "c.d" << 25 << "two" << 2;
    // A malformed entry is skipped without ending the parse.
    QTest::newRow("malformed entry skipped, later one used")
        << QByteArray("a.b:25:one,a.b:25:two:2") << "a.b" << 25 << "two" << 2;
    // An out-of-range port, a non-numeric port and an unclosed bracket each make the entry
    // invalid, so the request passes through unchanged.
    QTest::newRow("port out of range skipped") << QByteArray("a.b:25:one:70000") << "a.b" << 25 << "a.b" << 25;
    QTest::newRow("port not a number skipped") << QByteArray("a.b:smtp:one:1") << "a.b" << 25 << "a.b" << 25;
    QTest::newRow("unclosed bracket skipped") << QByteArray("a.b:25:[::1:1") << "a.b" << 25 << "a.b" << 25;
}

void tst_ConnectTo::resolve()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, targetHost);
    QFETCH(int, targetPort);

    // quint16(port) is exact, since every row's port fits in 16 bits.
    const ConnectTo::Target t = ConnectTo::resolve(ConnectTo::parse(variable), host, quint16(port));
    QCOMPARE(t.host, targetHost);
    QCOMPARE(int(t.port), targetPort);
}

QTEST_GUILESS_MAIN(tst_ConnectTo)
#include "tst_ConnectTo.moc"
