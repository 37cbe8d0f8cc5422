/*
 * Checks ProfileFolder::enter. It takes the profile path from MAILCLIENT_HOME, creates the path
 * when missing, makes it the current folder and makes the shared assets reachable inside it. The
 * tests then check file modes. The profile and what is written in it later must have no group or
 * other bits. An older profile with open modes gets tightened, while a file outside it reached
 * through a symlink keeps its mode. Relative paths after enter() resolve inside the profile
 * because the current folder has changed.
 */
#include "app/ProfileFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class tst_ProfileFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entersHomeAndLinksAssets();
    void keepsUserFolders();
    void newFilesAreTheUsersAlone();
    void existingProfileIsTightened();
};

namespace {

// Every group and other bit; a path counts as private only when none of them is set.
QFile::Permissions othersBits()
{
    return QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
        | QFile::ExeOther;
}

bool privateTo(const QString &path)
{
    return (QFileInfo(path).permissions() & othersBits()) == 0;
}

} // namespace

void tst_ProfileFolder::entersHomeAndLinksAssets()
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath("nested/profile");
    // Neither "nested" nor "profile" exists yet, so enter() must create the whole chain.
    qputenv("MAILCLIENT_HOME", home.toLocal8Bit());
    QString error;
    QVERIFY2(ProfileFolder::enter(&error), qPrintable(error));
    // The profile is compared in canonical form, so links along the temporary path do not cause a
    // mismatch.
    QCOMPARE(QDir::currentPath(), QDir(home).canonicalPath());
    // Relative paths now resolve inside the profile, where the shared assets must be found.
    QVERIFY(QFileInfo("Skin/desktop.ico").exists());
    QVERIFY(QFileInfo("language/lang_EN.qm").exists());
    // language/ is a real folder: Language.ini belongs to this profile only.
    QVERIFY(!QFileInfo("language").isSymLink());
    // A second start over the same profile is harmless.
    QVERIFY2(ProfileFolder::enter(&error), qPrintable(error));
}

void tst_ProfileFolder::keepsUserFolders()
{
    QTemporaryDir tmp;
    // The user's own file sits in a Skin folder made before enter(). Providing the assets must
    // leave that file in place.
    QDir(tmp.path()).mkpath("Skin");
    QFile own(tmp.filePath("Skin/mine.png"));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.close();
    qputenv("MAILCLIENT_HOME", tmp.path().toLocal8Bit());
    QVERIFY(ProfileFolder::enter());
    QVERIFY(QFileInfo("Skin/mine.png").exists());
}

void tst_ProfileFolder::newFilesAreTheUsersAlone()
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath("fresh/profile");
    qputenv("MAILCLIENT_HOME", home.toLocal8Bit());
    // The profile is fresh, so its own folder must come out private.
    QVERIFY(ProfileFolder::enter());
    QVERIFY(privateTo(home));
    // What the program writes later: settings, an account folder, a database.
    QSettings config("config.ini", QSettings::IniFormat);
    // Every file and folder made here comes from the ordinary writers, QSettings, QDir and SQLite,
    // with no mode set by the test. Any privacy they show comes from what enter() arranged.
    config.setValue("Security/ExtraCaFile", "x");
    config.sync();
    QVERIFY(QDir().mkpath("a@test.local/attachments"));
    {
        // A named connection is used so it can be removed on its own after the block closes.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "modes");
        db.setDatabaseName("a@test.local/AccountDB");
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec("CREATE TABLE t (x)"));
        db.close();
    }
    // The QSqlDatabase handle went out of scope with the block, as removeDatabase requires.
    QSqlDatabase::removeDatabase("modes");
    for (const char *path : {"config.ini", "a@test.local", "a@test.local/attachments", "a@test.local/AccountDB"})
        QVERIFY2(privateTo(QString::fromLatin1(path)), path);
}

void tst_ProfileFolder::existingProfileIsTightened()
{
    QTemporaryDir tmp;
    QTemporaryDir shared;
    const QString home = tmp.filePath("old");
    QVERIFY(QDir().mkpath(home + "/a@test.local/attachments/1"));
    // Files are set to rw-r--r-- and folders to rwxr-xr-x: readable by everyone, writable only by
    // the owner.
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions openDir = open | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    const QStringList files{home + "/config.ini", home + "/a@test.local/AccountDB",
                            home + "/a@test.local/attachments/1/report.pdf"};
    for (const QString &f : files) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.setPermissions(open));
    }
    for (const QString &d : {home, home + "/a@test.local", home + "/a@test.local/attachments"})
        QVERIFY(QFile::setPermissions(d, openDir));
    // A link to a file outside the profile: not the profile's to change.
    const QString outside = shared.filePath("shared.txt");
    QFile out(outside);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.close();
    QVERIFY(out.setPermissions(open));
    // The link lives inside the profile but points at the file in `shared`.
    QVERIFY(QFile::link(outside, home + "/linked.txt"));

    qputenv("MAILCLIENT_HOME", home.toLocal8Bit());
    // The profile already exists here, so enter() must tighten what is there rather than create
    // it.
    QVERIFY(ProfileFolder::enter());
    for (const QString &p : files + QStringList{home, home + "/a@test.local", home + "/a@test.local/attachments"})
        QVERIFY2(privateTo(p), qPrintable(p));
    // The outside file keeps exactly the group and other read bits it was given.
    QCOMPARE(QFileInfo(outside).permissions() & othersBits(), QFile::ReadGroup | QFile::ReadOther);
}

QTEST_GUILESS_MAIN(tst_ProfileFolder)
#include "tst_ProfileFolder.moc"
