#include "app/ProfileFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class tst_ProfileFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entersHomeAndLinksAssets();
    void keepsUserFolders();
};

void tst_ProfileFolder::entersHomeAndLinksAssets()
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath("nested/profile");
    qputenv("MAILCLIENT_HOME", home.toLocal8Bit());
    QString error;
    QVERIFY2(ProfileFolder::enter(&error), qPrintable(error));
    QCOMPARE(QDir::currentPath(), QDir(home).canonicalPath());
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
    QDir(tmp.path()).mkpath("Skin");
    QFile own(tmp.filePath("Skin/mine.png"));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.close();
    qputenv("MAILCLIENT_HOME", tmp.path().toLocal8Bit());
    QVERIFY(ProfileFolder::enter());
    QVERIFY(QFileInfo("Skin/mine.png").exists());
}

QTEST_GUILESS_MAIN(tst_ProfileFolder)
#include "tst_ProfileFolder.moc"
