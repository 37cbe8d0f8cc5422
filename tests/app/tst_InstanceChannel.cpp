// Where the single-instance socket lives and who may use it.

#include "app/InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include <unistd.h>

namespace {

// A profile path well beyond what a socket address holds.
QString deepFolder(const QString &base)
{
    // Adds segments until the path reaches 160 characters or more. For example, a 40-character
    // base gets five 26-character segments and ends at 170.
    QString path = base;
    while (path.size() < 160)
        path += QStringLiteral("/a-rather-long-folder-name");
    return path;
}

// Thin wrapper so the calls read as modes; it returns false if the mode could not be set.
bool setMode(const QString &path, QFile::Permissions permissions)
{
    return QFile::setPermissions(path, permissions);
}

// rwx for the owner only, which is what the listed folders are set to when they should count as
// private.
const QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
// Group and others may enter and read, and others may also write. That write bit is what makes a
// folder usable by someone else.
const QFile::Permissions OpenToAll = OwnerOnly | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
    | QFile::ExeOther | QFile::WriteOther;

} // namespace

class tst_InstanceChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void socketLocation_data();
    void socketLocation();
    void deepProfileHandsOverThroughTheRuntimeFolder();
    void socketOfAnotherUserGetsNothing();

private:
    // The environment as it was before the test; socketLocation and the handover test overwrite
    // both variables.
    QByteArray m_runtime;
    QByteArray m_tmp;
};

void tst_InstanceChannel::init()
{
    // Both variables are saved before each test and written back in cleanup().
    m_runtime = qgetenv("XDG_RUNTIME_DIR");
    m_tmp = qgetenv("TMPDIR");
}

void tst_InstanceChannel::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", m_runtime);
    qputenv("TMPDIR", m_tmp);
}

void tst_InstanceChannel::socketLocation_data()
{
    QTest::addColumn<bool>("deep");
    QTest::addColumn<int>("runtimeMode"); // 0: no runtime folder
    QTest::addColumn<int>("tmpFolderMode"); // 0: not made beforehand
    QTest::addColumn<QString>("expectedIn"); // "profile", "runtime", "tmp", "" (no channel)

    // The mode columns hold a Permissions value as an int, and 0 stands for "not made" or "not
    // set", as the column notes say.
    QTest::newRow("short profile: in the profile") << false << int(OwnerOnly) << 0 << "profile";
    QTest::newRow("deep profile: in the runtime folder") << true << int(OwnerOnly) << 0 << "runtime";
    // Someone else could take a name there.
    QTest::newRow("deep profile, runtime folder open to others: own tmp folder")
        << true << int(OpenToAll) << 0 << "tmp";
    // With XDG_RUNTIME_DIR unset, a deep profile falls back to the per-user folder under TMPDIR.
    QTest::newRow("deep profile, no runtime folder: own tmp folder") << true << 0 << 0 << "tmp";
    // The per-user tmp folder already exists but is open to others. No location is left, so no
    // name is given and listen() fails.
    QTest::newRow("deep profile, own tmp folder made open by someone: no channel")
        << true << 0 << int(OpenToAll) << "";
}

void tst_InstanceChannel::socketLocation()
{
    QFETCH(bool, deep);
    QFETCH(int, runtimeMode);
    QFETCH(int, tmpFolderMode);
    QFETCH(QString, expectedIn);

    // One temporary base holds the runtime folder "run", the TMPDIR folder "t" and the profile, so
    // each row starts clean.
    QTemporaryDir base;
    const QString runtime = base.filePath("run");
    const QString tmp = base.filePath("t");
    QVERIFY(QDir().mkpath(runtime) && QDir().mkpath(tmp));
    // TMPDIR points inside the base, so the "tmp" fallback is created there rather than in the
    // system's shared folder.
    qputenv("TMPDIR", tmp.toLocal8Bit());
    if (runtimeMode) {
        QVERIFY(setMode(runtime, QFile::Permissions(runtimeMode)));
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }
    // The per-user folder name carries the effective uid, e.g. ".../t/mailclient-1000" for uid
    // 1000. The folder is made beforehand only in the row that gives it a mode.
    const QString ownTmp = tmp + QStringLiteral("/mailclient-%1").arg(::geteuid());
    if (tmpFolderMode) {
        QVERIFY(QDir().mkpath(ownTmp));
        QVERIFY(setMode(ownTmp, QFile::Permissions(tmpFolderMode)));
    }
    // A short profile ".../p" fits a socket path; the deep one does not.
    const QString profile = deep ? deepFolder(base.path()) : base.filePath("p");

    // serverName decides the location from the profile path alone; the next checks compare against
    // it.
    const QString name = InstanceChannel::serverName(profile);
    if (expectedIn.isEmpty()) {
        QVERIFY2(name.isEmpty(), qPrintable(name));
        InstanceChannel channel(profile);
        QVERIFY(!channel.listen());
        return;
    }
    // Never a bare name: Qt would put it straight into the shared /tmp.
    QVERIFY2(QDir::isAbsolutePath(name), qPrintable(name));
    // The encoded name must fit in 100 bytes, which the deep profile's own folder never does.
    QVERIFY(QFile::encodeName(name).size() <= 100);
    const QString folder = QFileInfo(name).absolutePath();
    if (expectedIn == QLatin1String("profile"))
        QCOMPARE(folder, QDir(profile).absolutePath());
    else if (expectedIn == QLatin1String("runtime"))
        QCOMPARE(folder, runtime);
    else
        QCOMPARE(folder, ownTmp);
    // Every location other than the profile itself must pass isPrivateFolder.
    QVERIFY(InstanceChannel::isPrivateFolder(folder, false) || expectedIn == QLatin1String("profile"));
    // Two profiles never share a socket.
    QVERIFY(InstanceChannel::serverName(profile + QStringLiteral("x")) != name);
}

void tst_InstanceChannel::deepProfileHandsOverThroughTheRuntimeFolder()
{
    QTemporaryDir base;
    const QString runtime = base.filePath("run");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(setMode(runtime, OwnerOnly));
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    const QString profile = deepFolder(base.path());

    // The first instance listens in the runtime folder, since the deep profile is too long to hold
    // the socket.
    InstanceChannel running(profile);
    QVERIFY(running.listen());
    running.release();
    QSignalSpy received(&running, &InstanceChannel::signalArgumentsReceived);
    // -1 means forward() has not returned yet. Any other value is its result.
    std::atomic<int> delivered{-1};
    // forward() runs on its own thread while QTRY_VERIFY spins this thread's event loop. That is
    // how the listening instance accepts the connection and reads the paths.
    std::thread later([&] { delivered = InstanceChannel(profile).forward({QStringLiteral("/x/a.eml")}); });
    QTRY_VERIFY(delivered != -1);
    later.join();
    // 1 means the paths were handed over. The received signal carries them as a QStringList.
    QCOMPARE(delivered.load(), 1);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("/x/a.eml")});
}

void tst_InstanceChannel::socketOfAnotherUserGetsNothing()
{
    // Making the socket another user's with chown needs root.
    if (::geteuid() != 0)
        QSKIP("needs root to hand a socket to another user");
    QTemporaryDir profile;
    const QString name = InstanceChannel::serverName(profile.path());

    // Another user's listener on the name (as one could place it in a
    // shared folder): a later start must not hand it our paths, and the
    // first start must not remove it and pretend all is well.
    QLocalServer foreign;
    // The name is derived from our profile, so this server sits exactly where InstanceChannel will
    // look.
    QVERIFY(foreign.listen(name));
    // The socket file is given uid and gid 65534, so it no longer belongs to the running user.
    QVERIFY(::chown(QFile::encodeName(name).constData(), 65534, 65534) == 0);
    std::atomic<int> delivered{-1};
    // The second argument is passed as 2000 so the attempt ends instead of waiting on the foreign
    // listener.
    std::thread later([&] { delivered = InstanceChannel(profile.path()).forward({QStringLiteral("secret")}, 2000); });
    // The wait stops either when forward() returns or as soon as the foreign server sees a
    // connection.
    QTRY_VERIFY(delivered != -1 || foreign.hasPendingConnections());
    later.join();
    // 0 is the result expected when nothing was delivered.
    QCOMPARE(delivered.load(), 0);
    // Not even connected: the paths would have been written right after.
    QVERIFY(!foreign.hasPendingConnections());

    // listen() must refuse while the foreign socket is there, and it must not delete the socket
    // file.
    InstanceChannel mine(profile.path());
    QVERIFY(!mine.listen());
    QVERIFY(QFileInfo::exists(name));
}

QTEST_GUILESS_MAIN(tst_InstanceChannel)
#include "tst_InstanceChannel.moc"
