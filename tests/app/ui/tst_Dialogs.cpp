/*
 * Exercises the small windows of the UI: MsgBox as question, notice and retrieve-code box, and the
 * icons its kind number picks. It also covers progressDialog's step counting and cancel, About's
 * logo and text fitting per language, dragging a frameless window, and WindowPlacement's centring.
 * Every test gets a fresh TestProfile from init(), deleted in cleanup(), so a language set with
 * setLanguage stays with one test. Catalogues are installed only inside the test that loads them
 * and removed before it ends. Texts in other tests therefore appear as their raw keys.
 */
#include "app/ui/About.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "app/ui/progressDialog.h"
#include "app/ui/WindowPlacement.h"
#include "TestProfile.h"

#include <QApplication>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

class tst_Dialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void questionAnswers_data();
    void questionAnswers();
    void noticeShowsOnlyYes();
    void retrieveMode_data();
    void retrieveMode();
    void iconKinds_data();
    void iconKinds();
    void messageTextsFollowCatalogue_data();
    void messageTextsFollowCatalogue();
    void progressSteps();
    void progressTotalChanges();
    void progressCancel();
    void aboutLogoByLanguage_data();
    void aboutLogoByLanguage();
    void aboutTextFits_data();
    void aboutTextFits();
    void draggingMovesTheWindow();
    void centredPlacement_data();
    void centredPlacement();
    void windowsOpenCentred();

private:
    // Owned. It is replaced before each test and deleted after it.
    TestProfile *m_profile = nullptr;
};

void tst_Dialogs::init()
{
    m_profile = new TestProfile;
    QVERIFY(m_profile->isValid());
}

void tst_Dialogs::cleanup()
{
    delete m_profile;
    m_profile = nullptr;
}

void tst_Dialogs::questionAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("yes") << "yes" << 1;
    QTest::newRow("no") << "no" << 0;
    QTest::newRow("close-button") << "close" << 0;
    QTest::newRow("escape") << "escape" << 0;
    QTest::newRow("enter-answers-no") << "enter" << 0;
}

void tst_Dialogs::questionAnswers()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    // Fourth argument false gives a question with both buttons. A QPointer is used because the box
    // may delete itself once closed.
    QPointer<MsgBox> box = new MsgBox("title", "really?", 1, false);
    // A zero-delay timer fires only once exec() below has started its loop, so the box is already
    // shown when the answer is given.
    QTimer::singleShot(0, box, [box, how] {
        QVERIFY(box->isVisible());
        auto *ok = box->findChild<QPushButton *>("pushButtonOk");
        auto *cancel = box->findChild<QPushButton *>("pushButtonCancel");
        QVERIFY(ok->isVisible() && cancel->isVisible());
        // Cancel has the focus, which is why Enter gives 0 in the "enter-answers-no" row.
        QCOMPARE(box->focusWidget(), cancel);
        if (how == "yes")
            ok->click();
        else if (how == "no")
            cancel->click();
        else if (how == "close")
            box->findChild<QPushButton *>("pushButtonClose")->click();
        else if (how == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::keyClick(box->focusWidget(), Qt::Key_Return);
    });
    QCOMPARE(box->exec(), result);
    // Either the box is already gone, or the comma expression first flushes pending deferred
    // deletions and then checks again.
    QVERIFY(box.isNull() || (QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete), box.isNull()));
}

void tst_Dialogs::noticeShowsOnlyYes()
{
    // Fourth argument true gives a notice with only the Yes button.
    QPointer<MsgBox> box = new MsgBox("Tip", "done", 0, true);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    auto *ok = box->findChild<QPushButton *>("pushButtonOk");
    QVERIFY(ok->isVisible());
    QVERIFY(!box->findChild<QPushButton *>("pushButtonCancel")->isVisible());
    QCOMPARE(box->focusWidget(), ok);
    // The title label carries two leading spaces before the title text.
    QCOMPARE(box->findChild<QLabel *>("labelTitle")->text(), QString("  Tip"));
    QCOMPARE(box->findChild<QLabel *>("labelMessage")->text(), QString("done"));
    QCOMPARE(box->windowTitle(), QString("Tip"));
    QVERIFY(box->isModal());
    QVERIFY(box->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
    // The box has a fixed size of 350 by 180.
    QCOMPARE(box->size(), QSize(350, 180));
    ok->click();
    // Clicking Yes deletes the box, possibly deferred, so the check waits for it.
    QTRY_VERIFY(box.isNull());
}

void tst_Dialogs::retrieveMode_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("emitted");
    QTest::newRow("ok-opens-settings") << "pushButtonOk" << 1;
    QTest::newRow("close-emits-nothing") << "pushButtonClose" << 0;
}

void tst_Dialogs::retrieveMode()
{
    QFETCH(QString, button);
    QFETCH(int, emitted);
    // Fifth argument true gives the retrieve-code form. With no catalogue installed, its Yes
    // button shows the raw key.
    QPointer<MsgBox> box = new MsgBox("Tip", "locked", 0, true, true);
    QSignalSpy spy(box.data(), &MsgBox::signalOpenSecuritySettings);
    bool visibleAtSignal = false;
    // The visibility is recorded at the moment of emission, to show the signal comes before the
    // box closes.
    connect(box, &MsgBox::signalOpenSecuritySettings, this, [&] { visibleAtSignal = box->isVisible(); });
    QCOMPARE(box->findChild<QPushButton *>("pushButtonOk")->text(), QString("msgBox_retrieveSecurityCode"));
    box->show();
    box->findChild<QPushButton *>(button)->click();
    QCOMPARE(spy.count(), emitted);
    if (emitted) {
        QVERIFY(visibleAtSignal); // before the box closes
    }
    QTRY_VERIFY(box.isNull());
}

void tst_Dialogs::iconKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("animated");
    // Kinds 0 to 3 and 6 show a still picture, 4 and 5 an animation. 9 is used as a kind that
    // shows nothing.
    for (int kind : {0, 1, 2, 3, 6})
        QTest::newRow(qPrintable(QString("picture-%1").arg(kind))) << kind << false;
    QTest::newRow("sending-animation") << 4 << true;
    QTest::newRow("encrypting-animation") << 5 << true;
    QTest::newRow("unknown-empty") << 9 << false;
}

void tst_Dialogs::iconKinds()
{
    QFETCH(int, kind);
    QFETCH(bool, animated);
    MsgBox *box = new MsgBox("t", "m", kind, true);
    auto *icon = box->findChild<QLabel *>("labelIcon");
    if (animated) {
        QVERIFY(icon->movie());
        QCOMPARE(icon->movie()->state(), QMovie::Running);
        QVERIFY(icon->movie()->isValid());
    } else if (kind == 9) {
        QVERIFY(icon->pixmap().isNull() && !icon->movie());
    } else {
        QVERIFY(!icon->pixmap().isNull());
    }
    delete box;
}

void tst_Dialogs::messageTextsFollowCatalogue_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("yes");
    QTest::newRow("lang_CH") << "lang_CH" << QString::fromUtf8("提示") << QString::fromUtf8("该账号已经添加过了。")
                             << QString::fromUtf8("是");
    QTest::newRow("lang_TC") << "lang_TC" << QString::fromUtf8("提示") << QString::fromUtf8("該帳號已經新增過了。")
                             << QString::fromUtf8("是");
    QTest::newRow("lang_EN") << "lang_EN" << "Tip" << "This account has already been added." << "Yes";
}

void tst_Dialogs::messageTextsFollowCatalogue()
{
    QFETCH(QString, code);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, yes);
    QTranslator translator;
    QVERIFY(Language::loadCatalogue(translator, code));
    QCoreApplication::installTranslator(&translator);
    // The title and message come from the catalogue keys, and the Yes button's text must follow
    // the same catalogue.
    MsgBox *box = new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"),
                             Language::pair("msg_content_repeatAccount", "msgContentRepeatAccount"), 0, true);
    QCOMPARE(box->findChild<QLabel *>("labelTitle")->text(), "  " + title);
    QCOMPARE(box->findChild<QLabel *>("labelMessage")->text(), text);
    QCOMPARE(box->findChild<QPushButton *>("pushButtonOk")->text(), yes);
    delete box;
    QCoreApplication::removeTranslator(&translator);
}

void tst_Dialogs::progressSteps()
{
    // A total of 3 steps for the given account; no catalogue is installed, so texts are keys.
    progressDialog dialog(3, "me@x.com");
    QSignalSpy closed(&dialog, &progressDialog::signalProgressBarClosed);
    dialog.show();
    auto *tip = dialog.findChild<QLabel *>("labelProgressTip");
    auto *bar = dialog.findChild<QProgressBar *>("progressBar");
    QCOMPARE(dialog.findChild<QLabel *>("labelUserAccount")->text(), QString("me@x.com"));
    // The title key is followed directly by the account, as no translation adds a space.
    QCOMPARE(dialog.windowTitle(), QString("progress_titleme@x.com"));
    QVERIFY(dialog.findChild<QLabel *>("labelProgressMovie")->movie());
    for (int step = 1; step <= 3; ++step) {
        dialog.slotUpdateByOneStep();
        QCOMPARE(bar->value(), step);
        // The bare key contains no %1 or %2, so arg() leaves it unchanged. The expected text is
        // therefore the key itself, and the count is checked through the bar value.
        QCOMPARE(tip->text(), QString("progress_content").arg(step).arg(3));
        QVERIFY(dialog.isVisible());
    }
    QCOMPARE(closed.count(), 0);
    // A fourth step, one past the total of 3, emits the closed signal once, accepts the dialog and
    // hides it.
    dialog.slotUpdateByOneStep();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

void tst_Dialogs::progressTotalChanges()
{
    QTranslator translator;
    QVERIFY(Language::loadCatalogue(translator, "lang_EN"));
    QCoreApplication::installTranslator(&translator);
    // Starts with a total of 1. Raising the total afterwards must keep the step already counted.
    progressDialog dialog(1, "me@x.com");
    dialog.slotUpdateByOneStep();
    // After one step the total goes to 5, so the English text reads "Received 1 of 5 mails".
    dialog.slotUpdateTotalNum(5);
    QCOMPARE(dialog.findChild<QLabel *>("labelProgressTip")->text(), QString("Received 1 of 5 mails"));
    QCOMPARE(dialog.total(), 5);
    QCoreApplication::removeTranslator(&translator);
}

void tst_Dialogs::progressCancel()
{
    progressDialog dialog(10, "me@x.com");
    QSignalSpy cancelled(&dialog, &progressDialog::signalCancelProgressBarManual);
    QSignalSpy closed(&dialog, &progressDialog::signalProgressBarClosed);
    dialog.show();
    dialog.slotUpdateByOneStep();
    dialog.findChild<QPushButton *>("pushButtonCancel")->click();
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(closed.count(), 0);
    // Cancelling after one step rejects the dialog, emits only the cancel signal and puts the bar
    // back to 0.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.findChild<QProgressBar *>("progressBar")->value(), 0);
}

void tst_Dialogs::aboutLogoByLanguage_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("picture");
    // Only English uses its own logo picture; both Chinese codes share about_logo.png.
    QTest::newRow("english") << "lang_EN" << "about_logo_EN.png";
    QTest::newRow("simplified") << "lang_CH" << "about_logo.png";
    QTest::newRow("traditional") << "lang_TC" << "about_logo.png";
}

void tst_Dialogs::aboutLogoByLanguage()
{
    QFETCH(QString, code);
    QFETCH(QString, picture);
    m_profile->setLanguage(code);
    QPointer<About> about = new About;
    // The logo is a relative Skin path, resolved against the profile folder as the current folder.
    QCOMPARE(about->findChild<QLabel *>("labelLogo")->styleSheet(),
             QString("QLabel{border-image:url(Skin/%1);}").arg(picture));
    // Unlike MsgBox, About is not kept above other windows.
    QVERIFY(!(about->windowFlags() & Qt::WindowStaysOnTopHint));
    about->show();
    about->findChild<QPushButton *>("pushButtonAboutCancel")->click();
    QTRY_VERIFY(about.isNull());
}

void tst_Dialogs::aboutTextFits_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("english") << "lang_EN";
    QTest::newRow("simplified") << "lang_CH";
    QTest::newRow("traditional") << "lang_TC";
}

// Every text of the box is shown whole: none runs past its label.
void tst_Dialogs::aboutTextFits()
{
    QFETCH(QString, code);
    QTranslator translator;
    QVERIFY(Language::loadCatalogue(translator, code));
    QCoreApplication::installTranslator(&translator);
    m_profile->setLanguage(code);
    // The program's own font, as it starts.
    const QFont before = QApplication::font();
    // A fixed font family replaces the default so the measured widths do not depend on whatever
    // font the system picks.
    QFont font = before;
    font.setFamily(QStringLiteral("Microsoft Yahei"));
    QApplication::setFont(font);
    // The guard restores the font and removes the translator on every exit, including a QVERIFY2
    // that returns early.
    const auto restore = qScopeGuard([&] {
        QApplication::setFont(before);
        QCoreApplication::removeTranslator(&translator);
    });
    About about;
    about.show();
    for (QLabel *label : about.findChildren<QLabel *>()) {
        // Empty labels and rich-text labels are skipped, as fontMetrics cannot measure markup.
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
            continue;
        const int flags = label->wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine;
        // The measuring box is the label's width and a very tall height, so a wrapped text reports
        // the height its lines really need. For example, two lines must fit within the label's
        // contents height.
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->contentsRect().width(), 100000),
                                                               flags, label->text());
        QVERIFY2(needed.width() <= label->contentsRect().width() && needed.height() <= label->contentsRect().height(),
                 qPrintable(QString("%1 needs %2x%3 for \"%4\"")
                                .arg(label->objectName())
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(label->text())));
    }
}

void tst_Dialogs::draggingMovesTheWindow()
{
    progressDialog dialog(1, "me@x.com");
    dialog.move(100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPoint start = dialog.pos();
    QWidget *surface = &dialog;
    // The pointer's screen position; the window follows it.
    const QPoint at = surface->mapToGlobal(QPoint(300, 150)); // away from the buttons
    // Mouse events are built with both local and global positions and sent straight to the dialog,
    // without going through the window system.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        // The event's button is always the left button; `buttons` says which buttons are still
        // held.
        QMouseEvent event(type, surface->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(surface, &event);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseMove, at + QPoint(30, 20), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at + QPoint(30, 20), Qt::NoButton);
    // The window moves by exactly the pointer's travel of 30 by 20.
    QTRY_COMPARE(dialog.pos(), start + QPoint(30, 20));
}

void tst_Dialogs::centredPlacement_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("topLeft");
    // Every row uses a 1600 by 1000 screen except the last. The result is the window's top-left
    // corner after centring and keeping it inside `available`.
    const QRect screen(0, 0, 1600, 1000);
    // The screen's centre (800,500) minus half of 400 by 200 gives (600,400).
    QTest::newRow("on the screen") << QSize(400, 200) << screen << screen << QPoint(600, 400);
    // The parent's centre (500,400) gives (300,300).
    QTest::newRow("on its parent") << QSize(400, 200) << QRect(100, 100, 800, 600) << screen << QPoint(300, 300);
    // The parent's centre (1550,1000) would give (1350,900). That is pulled back to (1200,800), so
    // the right and bottom edges stay at 1600 and 1000.
    QTest::newRow("parent near the edge: kept inside")
        << QSize(400, 200) << QRect(1400, 900, 300, 200) << screen << QPoint(1200, 800);
    // A window larger than the screen is pinned to the top-left corner (0,0), so its title bar
    // stays reachable.
    QTest::newRow("larger than the screen: title bar in sight")
        << QSize(1700, 1100) << screen << screen << QPoint(0, 0);
    // The anchor's centre is (2560,540), which gives (2360,440). The bottom edge at 640 lies
    // inside the 1040-pixel available height, so nothing is clamped.
    QTest::newRow("second screen") << QSize(400, 200) << QRect(1600, 0, 1920, 1080) << QRect(1600, 0, 1920, 1040)
                                   << QPoint(2360, 440);
}

void tst_Dialogs::centredPlacement()
{
    QFETCH(QSize, window);
    QFETCH(QRect, anchor);
    QFETCH(QRect, available);
    QFETCH(QPoint, topLeft);
    QCOMPARE(WindowPlacement::centred(window, anchor, available).topLeft(), topLeft);
}

// Windows open centred on their parent or the screen, not at the corner;
// one that placed itself stays where it was put.
void tst_Dialogs::windowsOpenCentred()
{
    // The placement object stays alive while all three windows below are shown.
    WindowPlacement placement;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget alone;
    alone.resize(300, 200);
    alone.show();
    QVERIFY(QTest::qWaitForWindowExposed(&alone));
    // The frame centre may differ from the screen's by one pixel when halving an odd size.
    QVERIFY(qAbs(alone.frameGeometry().center().x() - available.center().x()) <= 1);
    QVERIFY(qAbs(alone.frameGeometry().center().y() - available.center().y()) <= 1);

    QWidget parent;
    parent.setGeometry(available.left() + 20, available.top() + 30, 500, 400);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // A box with a parent is centred on that parent's frame, not on the screen.
    MsgBox box(QStringLiteral("t"), QStringLiteral("c"), 2, true, false, &parent);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(qAbs(box.frameGeometry().center().x() - parent.frameGeometry().center().x()) <= 1);
    QVERIFY(qAbs(box.frameGeometry().center().y() - parent.frameGeometry().center().y()) <= 1);

    QWidget placed;
    placed.setGeometry(available.left() + 7, available.top() + 9, 100, 100);
    placed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&placed));
    // A window given an explicit geometry keeps its top-left corner where it was set.
    QCOMPARE(placed.geometry().topLeft(), QPoint(available.left() + 7, available.top() + 9));
}

QTEST_MAIN(tst_Dialogs)
#include "tst_Dialogs.moc"
