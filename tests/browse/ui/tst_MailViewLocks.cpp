#include "PrivateService.h"
#include "app/ClientEnvironment.h"
#include "ReceiveTestSupport.h"
#include "ServerHarness.h"
#include "ServiceHarness.h"
#include "ServiceTestSupport.h"
#include "support/TestProfile.h"

#include "accounts/AccountSettingsStore.h"
#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "browse/ui/MailInfoForm.h"
#include "browse/ui/ViewMail.h"
#include "browse/ui/detailedMailInfo.h"
#include "secure/MailLocks.h"
#include "secure/SecureService.h"
#include "secure/ui/SecurityCodeInput.h"
#include "app/TransportPolicy.h"
#include "secure/ui/SecurityCodeSetting.h"
#include "secure/SecurityCodeService.h"

#include <QApplication>
#include <QPointer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTranslator>
#include <QTreeWidget>
#include <QtTest>

// Locking from the mail view against a real secure mail service: the
// selection, the list icon, the reading pane's button and the standalone
// window; the security prompt in front of locked mail; the lock list after
// a retrieval from the harness's Dovecot.
class tst_MailViewLocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void lockSelectionSendsOnlyEncryptedUnlocked();
    void toggleFromIconPaneAndWindow();
    void encryptedBoxAsksForTheCode_data();
    void encryptedBoxAsksForTheCode();
    void unlockingTheBoxEmptiesIt();
    void lockListFollowsAfterRetrieval();
    void lockInALargeFolder();
    void lateAnswerKeepsARefusedBoxShut();
    void refusedBoxStaysEmpty_data();
    void refusedBoxStaysEmpty();
    void unlockInTheBoxShowsTheNextMail();
    void retrievalLearnsTheCodeIsSet();
    void missedCodeIsAskedForNotSetAgain();

private:
    QStringList serviceLocks();
    bool settle(MailInfoForm &form, const std::function<void()> &action);

    ServerHarness m_servers;
    ServiceHarness m_service;
    PrivateService m_private;
    std::unique_ptr<TestProfile> m_profile;
    QTranslator m_translator;
    QString m_run;
};

namespace {

const QString Bob = "bob@test.local";
const QString Code = "2468";
constexpr int ColLock = 6;
constexpr int MailIdRole = Qt::UserRole;
constexpr int LockedRole = Qt::UserRole + 2;

bool insertMail(const QString &id, bool encrypted, bool locked, const QString &key, int minute)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Bob));
    q.prepare("INSERT INTO mailInfoTable (mailid, sendernick, subject, date, size, isencrypt, receiver, content, "
              "contenttype, sendercomplete, isnormalmail, islock, boxtype, encryptedattachname) "
              "VALUES (?, 'Ann', ?, ?, '1KB', ?, 'bob@test.local', '<p>secret</p>', 'text/html', "
              "'Ann <ann@test.local>', 1, ?, 0, ?)");
    for (const QVariant &v : QVariantList{id, "mail " + id,
                                          QDateTime::currentDateTime().addSecs(-60 * minute).toString("yyyy-MM-dd(ddd) hh:mm:ss"),
                                          encrypted ? 1 : 0, locked ? 1 : 0, key})
        q.addBindValue(v);
    return q.exec();
}

bool isLocked(const QString &id)
{
    QSqlQuery q(getUserAccountInfo::openAccountDatabase(Bob));
    q.prepare("SELECT islock FROM mailInfoTable WHERE mailid = ?");
    q.addBindValue(id);
    return q.exec() && q.next() && q.value(0).toInt() == 1;
}

QTreeWidgetItem *item(QTreeWidget *list, const QString &id)
{
    for (int g = 0; g < list->topLevelItemCount(); ++g)
        for (int m = 0; m < list->topLevelItem(g)->childCount(); ++m)
            if (list->topLevelItem(g)->child(m)->data(0, MailIdRole).toString() == id)
                return list->topLevelItem(g)->child(m);
    return nullptr;
}

QStringList listedIds(QTreeWidget *list)
{
    QStringList ids;
    for (int g = 0; g < list->topLevelItemCount(); ++g)
        for (int m = 0; m < list->topLevelItem(g)->childCount(); ++m)
            ids << list->topLevelItem(g)->child(m)->data(0, MailIdRole).toString();
    return ids;
}

// Answers the next security-code prompt with `code`, or closes it when
// `code` is empty. The returned timer is stopped and deleted once it acted.
struct CodePrompt
{
    explicit CodePrompt(const QString &code)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, code] {
            auto *input = qobject_cast<SecurityCodeInput *>(QApplication::activeModalWidget());
            if (!input)
                return;
            timer.stop();
            seen = true;
            if (code.isEmpty()) {
                input->reject();
                return;
            }
            QTest::keyClicks(input->findChild<QLineEdit *>("lineEditSecurityCode"), code);
            input->findChild<QPushButton *>("pushButtonSecurityCodeConfirm")->click();
        });
        timer.start();
    }
    QTimer timer;
    bool seen = false;
};

} // namespace

void tst_MailViewLocks::initTestCase()
{
    m_servers = ServerHarness::fromEnvironment();
    REQUIRE_SERVER_HARNESS(m_servers);
    m_service = ServiceHarness::fromEnvironment();
    REQUIRE_SERVICE_HARNESS(m_service);
    QVERIFY(m_private.start(SECUREMAILD_PATH, {}));
    TestProfile profile;
    QVERIFY(Language::loadCatalogue(m_translator, "lang_EN"));
    QCoreApplication::installTranslator(&m_translator);
    m_run = QString::number(QDateTime::currentMSecsSinceEpoch());
}

void tst_MailViewLocks::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&m_translator);
}

void tst_MailViewLocks::init()
{
    m_profile = std::make_unique<TestProfile>();
    QVERIFY(m_profile->isValid());
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_private.baseUrl());
    ConfigSettings::setText(ConfigSettings::ExtraCaFileKey, m_service.caFile());
    QVERIFY(m_servers.clearMailbox(Bob));
    QVERIFY(ReceiveTestSupport::createAccount(Bob, m_servers.password(Bob), m_servers.pop3Port()));
    TestProfile::setColumn(Bob, getUserAccountInfo::SettingsTable, "settime", "0");
    QString why;
    QVERIFY2(ServiceTestSupport::enroll(m_servers, Bob, &why), qPrintable(why));
    // A first code needs no proof on the service; every test starts with it.
    TransportPolicy policy = TransportPolicy::fromSettings();
    SecurityCodeService codes(ConfigSettings::secureServiceBaseUrl(), policy);
    QSignalSpy set(&codes, &SecurityCodeService::signalFinished);
    codes.setCode(Bob, Code);
    QVERIFY(set.wait(30000));
    AccountSettingsStore(Bob).setHasSecurityCode(true);
    // Lock keys of this test only, so the service's list starts empty.
    m_run = QString::number(QDateTime::currentMSecsSinceEpoch());
    QVERIFY(insertMail("e1", true, false, m_run + "-1.tervalin", 1));
    QVERIFY(insertMail("e2", true, false, m_run + "-2.tervalin", 2));
    QVERIFY(insertMail("p1", false, false, QString(), 3));
}

void tst_MailViewLocks::cleanup()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<MsgBox *>(w) || qobject_cast<ViewMail *>(w))
            windows << w;
    }
    for (const QPointer<QWidget> &w : std::as_const(windows))
        delete w.data();
    // Take this test's locks off the service.
    MailLocks locks(ClientEnvironment::fromConfig());
    QSignalSpy done(&locks, &MailLocks::signalUnlockFinished);
    locks.unlock(Bob, {m_run + "-1.tervalin", m_run + "-2.tervalin"});
    done.wait(30000);
    m_profile.reset();
}

QStringList tst_MailViewLocks::serviceLocks()
{
    MailLocks locks(ClientEnvironment::fromConfig());
    QSignalSpy listed(&locks, &MailLocks::signalGetSecurityListFinished);
    locks.syncLockList(Bob);
    if (!listed.wait(30000))
        return {"no answer"};
    QStringList ours;
    for (const QString &key : listed.first().at(1).toStringList())
        if (key.startsWith(m_run))
            ours << key;
    ours.sort();
    return ours;
}

// Runs `action` and waits until the lock request it sent was answered.
bool tst_MailViewLocks::settle(MailInfoForm &form, const std::function<void()> &action)
{
    QSignalSpy settled(&form, &MailInfoForm::signalLockChangeSettled);
    action();
    return (settled.count() > 0 || settled.wait(30000)) && settled.first().first().toBool();
}

void tst_MailViewLocks::lockSelectionSendsOnlyEncryptedUnlocked()
{
    MailInfoForm form(false);
    QTreeWidget *list = form.mailList();
    QCOMPARE(listedIds(list), QStringList({"e1", "e2", "p1"}));
    item(list, "e1")->setSelected(true);
    item(list, "p1")->setSelected(true);
    QVERIFY(settle(form, [&] { form.slotActionEncryptSingle(); }));
    QCOMPARE(serviceLocks(), QStringList{m_run + "-1.tervalin"});
    QVERIFY(isLocked("e1"));
    QVERIFY(!isLocked("p1"));
    QVERIFY(item(list, "e1")->data(0, LockedRole).toBool());
    QVERIFY(!item(list, "e2")->data(0, LockedRole).toBool());

    // Nothing left to lock: nothing is sent.
    list->clearSelection();
    item(list, "e1")->setSelected(true);
    item(list, "p1")->setSelected(true);
    QSignalSpy settled(&form, &MailInfoForm::signalLockChangeSettled);
    form.slotActionEncryptSingle();
    QCOMPARE(serviceLocks(), QStringList{m_run + "-1.tervalin"});
    QCOMPARE(settled.count(), 0);
}

void tst_MailViewLocks::toggleFromIconPaneAndWindow()
{
    MailInfoForm form(false);
    form.show();
    QTreeWidget *list = form.mailList();

    // The list icon locks without a prompt and unlocks behind the code.
    const auto clickIcon = [&](const QString &id) {
        QTreeWidgetItem *mail = item(list, id);
        list->scrollToItem(mail);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(mail).topLeft()
                                                                    + QPoint(list->header()->sectionPosition(ColLock) + 10, 5));
    };
    QVERIFY(settle(form, [&] { clickIcon("e1"); }));
    QVERIFY(isLocked("e1"));
    {
        CodePrompt prompt(Code);
        QVERIFY(settle(form, [&] { clickIcon("e1"); }));
        QVERIFY(prompt.seen);
    }
    QVERIFY(!isLocked("e1"));
    QCOMPARE(serviceLocks(), QStringList());

    // The reading pane's button acts on the shown mail.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item(list, "e2")).center());
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("e2"));
    auto *paneButton = form.readingPane()->findChild<QPushButton *>("pushButtonPageDetailedMailInfoEncrypt");
    QVERIFY(settle(form, [&] { paneButton->click(); }));
    QVERIFY(isLocked("e2"));
    QVERIFY(paneButton->styleSheet().contains("pc_suo") && !paneButton->styleSheet().contains("pc_suo.png"));
    QVERIFY(item(list, "e2")->data(0, LockedRole).toBool());

    // The standalone window of e1 locks it, and its own pane follows.
    form.slotTreeWidgetMailInfoItemDoubleClicked(item(list, "e1"), 3);
    ViewMail *window = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<ViewMail *>(w))
            window = v;
    QVERIFY(window);
    auto *windowButton = window->pane()->findChild<QPushButton *>("pushButtonPageDetailedMailInfoEncrypt");
    QVERIFY(settle(form, [&] { windowButton->click(); }));
    QVERIFY(isLocked("e1"));
    QVERIFY(window->pane()->record().value("islock").toInt() == 1);
    QVERIFY(item(list, "e1")->data(0, LockedRole).toBool());
    QCOMPARE(serviceLocks(), QStringList({m_run + "-1.tervalin", m_run + "-2.tervalin"}));
}

void tst_MailViewLocks::encryptedBoxAsksForTheCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("attemptsLeft");
    QTest::addColumn<bool>("prompted");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("right-code") << Code << 5 << true << QStringList({"e1", "e2"});
    QTest::newRow("prompt-closed") << QString() << 5 << true << QStringList();
    QTest::newRow("no-tries-left") << Code << 0 << false << QStringList();
}

void tst_MailViewLocks::encryptedBoxAsksForTheCode()
{
    QFETCH(QString, typed);
    QFETCH(int, attemptsLeft);
    QFETCH(bool, prompted);
    QFETCH(QStringList, listed);
    {
        MailInfoForm form(false);
        item(form.mailList(), "e1")->setSelected(true);
        item(form.mailList(), "e2")->setSelected(true);
        QVERIFY(settle(form, [&] { form.slotActionEncryptSingle(); }));
    }
    AccountSettingsStore(Bob).setSecurityTriesLeft(attemptsLeft);
    MailInfoForm form(false);
    CodePrompt prompt(typed);
    form.openFolder(0, 1);
    QCOMPARE(prompt.seen, prompted);
    QCOMPARE(listedIds(form.mailList()), listed);
    MsgBox *notice = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<MsgBox *>(w); box && box->isVisible())
            notice = box;
    QCOMPARE(notice != nullptr, attemptsLeft == 0);
    if (notice) {
        // The way to resetting the code is offered.
        QCOMPARE(notice->findChild<QPushButton *>("pushButtonOk")->text(),
                 Language::pair("msgBox_retrieveSecurityCode", "msgBoxRetrieveSecurityCode"));
    }
}

void tst_MailViewLocks::unlockingTheBoxEmptiesIt()
{
    MailInfoForm form(false);
    item(form.mailList(), "e1")->setSelected(true);
    item(form.mailList(), "e2")->setSelected(true);
    QVERIFY(settle(form, [&] { form.slotActionEncryptSingle(); }));
    {
        CodePrompt prompt(Code);
        form.openFolder(0, 1);
        QVERIFY(prompt.seen);
    }
    QCOMPARE(listedIds(form.mailList()), QStringList({"e1", "e2"}));
    item(form.mailList(), "e1")->setSelected(true);
    item(form.mailList(), "e2")->setSelected(true);
    CodePrompt prompt(Code);
    QVERIFY(settle(form, [&] { form.slotActionDecryptSingle(); }));
    QVERIFY(prompt.seen);
    QCOMPARE(form.mailList()->topLevelItemCount(), 0);
    QCOMPARE(form.readingPane()->findChild<QStackedWidget *>("stackedWidgetDetailedMailInfoForm")->currentIndex(), 0);
    QVERIFY(!isLocked("e1") && !isLocked("e2"));
    QCOMPARE(serviceLocks(), QStringList());
}

// Another device locked e2: this one shows it after its next retrieval.
void tst_MailViewLocks::lockListFollowsAfterRetrieval()
{
    MailInfoForm form(false);
    {
        MailLocks other(ClientEnvironment::fromConfig());
        QSignalSpy done(&other, &MailLocks::signalLockFinished);
        other.lock(Bob, {m_run + "-2.tervalin"});
        QVERIFY(done.wait(30000));
        QVERIFY(done.first().first().value<OperationResult>());
    }
    // This device has not heard of it yet.
    QVERIFY(QSqlQuery(getUserAccountInfo::openAccountDatabase(Bob)).exec("UPDATE mailInfoTable SET islock = 0"));
    form.openFolder(0, 0);
    QVERIFY(!item(form.mailList(), "e2")->data(0, LockedRole).toBool());
    // e2 is on show and selected when the news arrives.
    form.mailList()->setCurrentItem(item(form.mailList(), "e2"));
    form.slotTreeWidgetMailInfoItemClicked(item(form.mailList(), "e2"), 3);
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("e2"));
    QSignalSpy received(&form, &MailInfoForm::signalRetrievalFinished);
    form.slotToolButtonReceiveClicked();
    QVERIFY(received.wait(60000));
    // The sync the retrieval starts; the one of the start may still be
    // sealing, with the lock key to fetch first.
    QSignalSpy synced(&form, &MailInfoForm::signalGetSecurityListFinished);
    QVERIFY(synced.wait(60000));
    QCOMPARE(synced.first().first().toString(), Bob);
    QVERIFY(isLocked("e2"));
    QVERIFY(!isLocked("e1"));
    QVERIFY(item(form.mailList(), "e2")->data(0, LockedRole).toBool());
    // The retrieval brought the enrolment's code mail: it joined the list,
    // which kept its place; the locked mail's content left the pane.
    QCOMPARE(listedIds(form.mailList()).size(), 4);
    QVERIFY(item(form.mailList(), "e2")->isSelected());
    QVERIFY(form.currentRecord().isEmpty());
    QCOMPARE(form.readingPane()->findChild<QStackedWidget *>("stackedWidgetDetailedMailInfoForm")->currentIndex(), 0);
}

// A lock answer reads the list again only as far as it was read, keeping
// the selection; a group lock reaches the group's rows not read yet.
void tst_MailViewLocks::lockInALargeFolder()
{
    constexpr int Old = 600;
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(Bob);
    QVERIFY(db.transaction());
    for (int i = 0; i < Old; ++i)
        QVERIFY(insertMail(QString("old%1").arg(i), true, false, m_run + QString("-old%1.tervalin").arg(i),
                           400 * 24 * 60 + i));
    QVERIFY(db.commit());

    MailInfoForm form(false);
    QTreeWidget *list = form.mailList();
    const int read = listedIds(list).size();
    QVERIFY2(read < Old, "the list reads a batch at a time");
    item(list, "e1")->setSelected(true);
    item(list, "e2")->setSelected(true);
    list->setCurrentItem(item(list, "e2"), 0, QItemSelectionModel::NoUpdate);
    QVERIFY(settle(form, [&] { form.slotActionEncryptSingle(); }));
    QCOMPARE(listedIds(list).size(), read);
    QVERIFY(item(list, "e1")->isSelected() && item(list, "e2")->isSelected());
    QCOMPARE(list->currentItem()->data(0, MailIdRole).toString(), QString("e2"));
    QVERIFY(item(list, "e1")->data(0, LockedRole).toBool());

    QTreeWidgetItem *oldGroup = list->topLevelItem(list->topLevelItemCount() - 1);
    QVERIFY(oldGroup->child(0)->data(0, MailIdRole).toString().startsWith("old"));
    list->setCurrentItem(oldGroup);
    QVERIFY(settle(form, [&] { form.slotActionEncryptAll(); }));
    QSqlQuery q(db);
    QVERIFY(q.exec("SELECT count(*) FROM mailInfoTable WHERE mailid LIKE 'old%' AND islock = 1") && q.next());
    QCOMPARE(q.value(0).toInt(), Old);
    QCOMPARE(listedIds(list).size(), read);
    // The list was read again: the group is a new item.
    oldGroup = list->topLevelItem(list->topLevelItemCount() - 1);
    for (int m = 0; m < oldGroup->childCount(); ++m)
        QVERIFY(oldGroup->child(m)->data(0, LockedRole).toBool());
    QCOMPARE(serviceLocks().size(), Old + 2);

    // Deleting the group moves its unread rows too, without reading them in.
    oldGroup = list->topLevelItem(list->topLevelItemCount() - 1);
    list->setCurrentItem(oldGroup);
    form.slotDeleteAllMailInGroup();
    QVERIFY(q.exec(QString("SELECT count(*) FROM mailInfoTable WHERE mailid LIKE 'old%' AND ")
                   + MailRecordTable::folderFilter(MailRecordTable::Deleted))
            && q.next());
    QCOMPARE(q.value(0).toInt(), Old);
    QCOMPARE(listedIds(list), QStringList({"e1", "e2", "p1"}));
}

// A lock answer that arrives after the user turned to the encrypted box and
// closed its prompt does not list the box.
void tst_MailViewLocks::lateAnswerKeepsARefusedBoxShut()
{
    MailInfoForm form(false);
    item(form.mailList(), "e1")->setSelected(true);
    QSignalSpy settled(&form, &MailInfoForm::signalLockChangeSettled);
    // The request goes to a service that never answers; the answer is
    // given here, once the box was refused.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey,
                            QString("https://127.0.0.1:%1").arg(silent.serverPort()));
    form.slotActionEncryptSingle();
    {
        CodePrompt prompt{QString()};
        form.openFolder(0, 1);
        QVERIFY(prompt.seen);
    }
    QCOMPARE(listedIds(form.mailList()), QStringList());
    const QString key = m_run + "-1.tervalin";
    QVERIFY(MailLocks::setLocalLockState(getUserAccountInfo::openAccountDatabase(Bob), {key}, true));
    Q_EMIT form.findChild<MailLocks *>()->signalLockFinished(OperationResult::success(), {key});
    // The lock key is asked of the silent service first; the answer follows
    // when that request gave up.
    QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, SecureService::TransferTimeoutMs + 20000);
    QVERIFY(settled.first().first().toBool());
    QCOMPARE(listedIds(form.mailList()), QStringList());
    ConfigSettings::setText(ConfigSettings::SecureServiceBaseUrlKey, m_private.baseUrl());
}

void tst_MailViewLocks::refusedBoxStaysEmpty_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("quick-search") << "quick";
    QTest::newRow("extended-search") << "extended";
    QTest::newRow("header-click") << "header";
    QTest::newRow("search-then-cleared") << "cleared";
}

// A refused gate leaves the encrypted box empty whatever is done next in
// the search fields or the list header.
void tst_MailViewLocks::refusedBoxStaysEmpty()
{
    QFETCH(QString, action);
    {
        MailInfoForm form(false);
        item(form.mailList(), "e1")->setSelected(true);
        QVERIFY(settle(form, [&] { form.slotActionEncryptSingle(); }));
    }
    MailInfoForm form(false);
    {
        CodePrompt prompt{QString()};
        form.openFolder(0, 1);
        QVERIFY(prompt.seen);
    }
    QCOMPARE(listedIds(form.mailList()), QStringList());
    if (action == "quick") {
        QTest::keyClicks(form.searchField(), "mail");
    } else if (action == "extended") {
        form.findChild<QLineEdit *>("lineEditSender")->setText("Ann");
    } else if (action == "header") {
        form.mailList()->header()->sectionClicked(4);
        form.mailList()->header()->sectionClicked(4);
    } else {
        QTest::keyClicks(form.searchField(), "e");
        form.searchField()->clear();
    }
    QCOMPARE(listedIds(form.mailList()), QStringList());
    QVERIFY(form.currentRecord().isEmpty());
}

// Unlocking in the encrypted box shows the box's next mail, also when no
// mail was on show.
void tst_MailViewLocks::unlockInTheBoxShowsTheNextMail()
{
    MailInfoForm form(false);
    item(form.mailList(), "e1")->setSelected(true);
    item(form.mailList(), "e2")->setSelected(true);
    QVERIFY(settle(form, [&] { form.slotActionEncryptSingle(); }));
    {
        CodePrompt prompt(Code);
        form.openFolder(0, 1);
        QVERIFY(prompt.seen);
    }
    QCOMPARE(listedIds(form.mailList()), QStringList({"e1", "e2"}));
    QVERIFY(form.currentRecord().isEmpty());
    form.mailList()->clearSelection();
    item(form.mailList(), "e1")->setSelected(true);
    CodePrompt prompt(Code);
    QVERIFY(settle(form, [&] { form.slotActionDecryptSingle(); }));
    QCOMPARE(listedIds(form.mailList()), QStringList{"e2"});
    QCOMPARE(form.currentRecord().value("mailid").toString(), QString("e2"));
    QCOMPARE(form.mailList()->currentItem(), item(form.mailList(), "e2"));
    QCOMPARE(form.readingPane()->findChild<QStackedWidget *>("stackedWidgetDetailedMailInfoForm")->currentIndex(), 1);
}

// Another device set the code after this one started: the end of a
// retrieval tells this one, so it is not sent to set a new one.
void tst_MailViewLocks::retrievalLearnsTheCodeIsSet()
{
    MailInfoForm form(false);
    AccountSettingsStore(Bob).setHasSecurityCode(false);
    QVERIFY(!AccountSettingsStore(Bob).hasSecurityCode());
    QSignalSpy received(&form, &MailInfoForm::signalRetrievalFinished);
    form.slotToolButtonReceiveClicked();
    QVERIFY(received.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(AccountSettingsStore(Bob).hasSecurityCode(), 30000);
}

// This device never heard of the code the account has: opening the box asks
// for that code instead of sending the user to set a new one.
void tst_MailViewLocks::missedCodeIsAskedForNotSetAgain()
{
    MailInfoForm form(false);
    AccountSettingsStore(Bob).setHasSecurityCode(false);
    bool setOffered = false;
    QTimer refuseSetting;
    refuseSetting.setInterval(20);
    connect(&refuseSetting, &QTimer::timeout, &refuseSetting, [&] {
        if (auto *setting = qobject_cast<SecurityCodeSetting *>(QApplication::activeModalWidget())) {
            setOffered = true;
            setting->reject();
        }
    });
    refuseSetting.start();
    CodePrompt prompt(Code);
    form.openFolder(0, 1);
    // The service is asked without holding up the window; the prompt follows.
    QTRY_VERIFY_WITH_TIMEOUT(prompt.seen, 30000);
    QVERIFY(!setOffered);
    QVERIFY(AccountSettingsStore(Bob).hasSecurityCode());
}

QTEST_MAIN(tst_MailViewLocks)
#include "tst_MailViewLocks.moc"
