// Lock keys leave memory when the desktop locks its screen (any of the
// lockers' names on a private session bus) and when their idle time passes.
#include "app/ui/ScreenLockWatch.h"
#include "secure/LockKeySession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

// One private bus serves every row: "client" is the connection being watched and "locker" sends
// the signals, so each signal really crosses the bus.
class tst_ScreenLockWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void lockersAnnounceTheLock_data();
    void lockersAnnounceTheLock();
    void idleKeyIsDropped();

private:
    QProcess m_daemon;
    QString m_address;
};

void tst_ScreenLockWatch::initTestCase()
{
    m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY(m_daemon.waitForStarted());
    QTRY_VERIFY(m_daemon.canReadLine());
    m_address = QString::fromLatin1(m_daemon.readLine()).trimmed();
    QVERIFY(QDBusConnection::connectToBus(m_address, "client").isConnected());
    // A separate connection plays the screen locker.
    QVERIFY(QDBusConnection::connectToBus(m_address, "locker").isConnected());
}

void tst_ScreenLockWatch::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("locker");
    m_daemon.terminate();
    m_daemon.waitForFinished();
}

// Each row sends ActiveChanged(active) from the given path and interface; locked is the expected
// result. The last two rows must not lock: one sends false, and the other uses a foreign
// interface.
void tst_ScreenLockWatch::lockersAnnounceTheLock_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("locked");

    QTest::newRow("freedesktop") << "/org/freedesktop/ScreenSaver" << "org.freedesktop.ScreenSaver" << true << true;
    QTest::newRow("freedesktop, short path") << "/ScreenSaver" << "org.freedesktop.ScreenSaver" << true << true;
    QTest::newRow("GNOME") << "/org/gnome/ScreenSaver" << "org.gnome.ScreenSaver" << true << true;
    QTest::newRow("MATE") << "/org/mate/ScreenSaver" << "org.mate.ScreenSaver" << true << true;
    QTest::newRow("Cinnamon") << "/org/cinnamon/ScreenSaver" << "org.cinnamon.ScreenSaver" << true << true;
    QTest::newRow("unlocked") << "/org/freedesktop/ScreenSaver" << "org.freedesktop.ScreenSaver" << false << false;
    QTest::newRow("another interface") << "/org/freedesktop/ScreenSaver" << "org.example.Other" << true << false;
}

void tst_ScreenLockWatch::lockersAnnounceTheLock()
{
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(bool, active);
    QFETCH(bool, locked);

    // A 32-byte key is kept before the watch starts; the checks below see whether it survives the
    // signal.
    LockKeySession::keep("lock@example.org", QByteArray(32, 'k'));
    ScreenLockWatch watch(QDBusConnection("client"));
    QVERIFY(watch.isWatching());
    // The watch only emits screenLocked; this lambda drops the keys, so the key check follows from
    // the signal.
    connect(&watch, &ScreenLockWatch::screenLocked, this, [] { LockKeySession::dropAll(); });
    QSignalSpy spy(&watch, &ScreenLockWatch::screenLocked);
    // A broadcast signal with no destination, which any client with a matching rule receives.
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, "ActiveChanged");
    signal << active;
    QVERIFY(QDBusConnection("locker").send(signal));
    if (locked) {
        QVERIFY(spy.wait(5000));
        QVERIFY(LockKeySession::key("lock@example.org").isEmpty());
    } else {
        // An absent signal can only be shown by a timeout, so the negative rows wait a short 500
        // ms while the positive rows allow 5 s.
        QVERIFY(!spy.wait(500));
        QCOMPARE(LockKeySession::key("lock@example.org"), QByteArray(32, 'k'));
    }
    // Clears every key so the next row starts empty.
    LockKeySession::dropAll();
}

void tst_ScreenLockWatch::idleKeyIsDropped()
{
    // With a 1-second idle time, the 1300 ms wait below leaves a 300 ms margin for the key to
    // expire.
    LockKeySession::setIdleSeconds(1);
    LockKeySession::keep("idle@example.org", QByteArray(32, 'i'));
    QCOMPARE(LockKeySession::key("idle@example.org"), QByteArray(32, 'i'));
    QTest::qWait(1300);
    QVERIFY(LockKeySession::key("idle@example.org").isEmpty());
    // Restores the default idle time so later code sees the usual value.
    LockKeySession::setIdleSeconds(LockKeySession::IdleSeconds);
}

QTEST_MAIN(tst_ScreenLockWatch)
#include "tst_ScreenLockWatch.moc"
