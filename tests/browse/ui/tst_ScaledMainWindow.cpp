// The main window on a screen of twice the density (the test runs with
// QT_SCALE_FACTOR=2, so a 1600x1000 screen offers 800x500): the restored
// window fits the screen's available area, and a mail's body wraps inside
// the reading pane instead of running past its right edge.
#include "app/ui/MailClient.h"
#include "browse/ui/MailInfoForm.h"
#include "browse/ui/detailedMailInfo.h"
#include "support/TestProfile.h"

#include <QScreen>
#include <QScrollArea>
#include <QSqlField>
#include <QSqlRecord>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest>

namespace {

// The one account the profile gets in both tests; it is also the receiver of the mail shown in the
// pane.
const char *const Account = "scale@example.org";

// Builds a row in the shape of a stored mail, every column a string field, for showRecord; only
// the id, the content type and the body change between rows.
QSqlRecord record(const QString &mailId, const QString &contentType, const QString &content)
{
    QSqlRecord r;
    const std::pair<const char *, QString> fields[] = {
        {"mailid", mailId}, {"sendernick", "Bob Chen"}, {"sendercomplete", "Bob Chen <bob@example.org>"},
        {"receiver", Account}, {"cc", ""}, {"date", "2025-01-08(Wed) 10:00:00"}, {"size", "2KB"},
        {"subject", "Plans for the trip to the coast next month"}, {"content", content},
        {"contenttype", contentType}, {"attachment", ""}, {"isnormalmail", "1"}, {"boxtype", "0"},
        {"islock", "0"}, {"isencrypt", "0"}};
    for (const auto &[name, value] : fields) {
        QSqlField f(name, QMetaType(QMetaType::QString));
        f.setValue(value);
        r.append(f);
    }
    return r;
}

// Runs a script in the application world and spins the event loop until the callback arrives, for
// at most ten seconds; with no answer it returns an invalid QVariant, which reads as false or 0,
// so a QTRY_ retries instead of passing.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qWarning() << "no answer from the page for" << script;
    return result;
}

// Formats a rectangle for failure messages, e.g. an 800x500 rectangle at the origin gives "800x500
// at (0, 0)".
QString describe(const QRect &r)
{
    return QStringLiteral("%1x%2 at (%3, %4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

} // namespace

class tst_ScaledMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void windowFitsTheScreen();
    void bodyWrapsInsideThePane_data();
    void bodyWrapsInsideThePane();
};

// Stops the run at once when the scale factor is not 2, since at factor 1 the checks below would
// not test the scaled case.
void tst_ScaledMainWindow::initTestCase()
{
    QCOMPARE(qgetenv("QT_SCALE_FACTOR"), QByteArray("2"));
    QVERIFY(QGuiApplication::primaryScreen());
}

// A restored window must fit the screen's available area with its frame, and each main part and
// each labelled tool must get at least the width it asks for.
void tst_ScaledMainWindow::windowFitsTheScreen()
{
    TestProfile profile;
    QVERIFY(profile.addAccount(Account));
    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A maximized window would fit by construction, so the check needs the restored geometry.
    QVERIFY(!window.isMaximized());
    // Layouts settle in posted events after the first showing; a minimum
    // they raise shows then.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    // frameGeometry includes the title bar and borders, and contains() needs every edge inside, so
    // a frame 810 wide on an available 800 fails.
    const QRect available = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    QVERIFY2(available.contains(frame),
             qPrintable(QStringLiteral("window %1, available %2").arg(describe(frame), describe(available))));
    // What the window shows lies inside it: the header with its tools and
    // search box, and the body with the folders, the list and the pane.
    for (const char *name : {"widgetMailFormHeader", "widgetMailFormBody", "widgetDetailedMailInfo"}) {
        auto *part = window.findChild<QWidget *>(name);
        QVERIFY(part);
        // The part's rectangle in window coordinates: its top left mapped through all parents,
        // with its own size.
        const QRect inWindow(part->mapTo(&window, QPoint(0, 0)), part->size());
        QVERIFY2(window.rect().contains(inWindow),
                 qPrintable(QStringLiteral("%1 %2 in a window of %3x%4").arg(name, describe(inWindow)).arg(window.width()).arg(window.height())));
        // A part narrower than its minimumSizeHint has been squeezed by the window and cuts off
        // what it holds.
        QVERIFY2(part->minimumSizeHint().width() <= part->width(),
                 qPrintable(QStringLiteral("%1 needs %2 and has %3").arg(name).arg(part->minimumSizeHint().width()).arg(part->width())));
    }
    // The tools keep their words whole.
    for (QToolButton *tool : window.findChild<QWidget *>("widgetMailFormHeader")->findChildren<QToolButton *>()) {
        // Hidden and icon-only buttons are skipped; for the rest, sizeHint is what the whole label
        // needs.
        if (tool->isVisible() && !tool->text().isEmpty())
            QVERIFY2(tool->width() >= tool->sizeHint().width(),
                     qPrintable(QStringLiteral("%1 is %2 wide and needs %3").arg(tool->text()).arg(tool->width()).arg(tool->sizeHint().width())));
    }
}

void tst_ScaledMainWindow::bodyWrapsInsideThePane_data()
{
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("content");
    // Two bodies built from one paragraph: plain text with a long link that has no break point,
    // and HTML whose table at 100% width puts the paragraph in two cells side by side; both end
    // with the word the test waits for.
    const QString words = QStringLiteral(
        "We could take the early train on Friday and be at the coast before lunch; the hotel has rooms "
        "facing the sea and a terrace where we can sit in the evening. Tell me which days suit you best. ");
    QTest::newRow("plain text") << "text/plain; charset=utf-8"
                                << (words + "\n\n" + words + words + "\n\nSee https://example.org/trips/coast?day=friday\n\nBob");
    QTest::newRow("html") << "text/html; charset=utf-8"
                          << ("<html><body><p>Hi,</p><p>" + words + words + "</p><table width=\"100%\"><tr><td>"
                              + words + "</td><td>" + words + "</td></tr></table><p>Bob</p></body></html>");
}

void tst_ScaledMainWindow::bodyWrapsInsideThePane()
{
    QFETCH(QString, contentType);
    QFETCH(QString, content);
    TestProfile profile;
    QVERIFY(profile.addAccount(Account));
    MailClient window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    detailedMailInfo *pane = window.mailView()->readingPane();
    QVERIFY(pane);
    QWebEngineView *view = pane->webView();
    // The spy is made before showRecord so a load that finishes during the call is not missed.
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    pane->showRecord(record(QStringLiteral("scale-1"), contentType, content), Account, true);
    QVERIFY(loaded.wait(20000));
    // loadFinished can come before the body is in place, so the test waits until the mail's last
    // word is in the page text.
    QTRY_VERIFY(evaluate(view->page(), "document.body ? document.body.innerText.indexOf('Bob') >= 0 : false").toBool());
    // The pane sizes the view to the page once the page reports its size.
    QTRY_COMPARE(view->height(), qMax(90, qCeil(view->page()->contentsSize().height())));

    // Walks up from the view to the nearest scroll area, the one whose viewport clips the pane.
    auto *scrollArea = view->parentWidget();
    while (scrollArea && !qobject_cast<QScrollArea *>(scrollArea))
        scrollArea = scrollArea->parentWidget();
    QVERIFY(scrollArea);
    QWidget *viewport = static_cast<QScrollArea *>(scrollArea)->viewport();
    const QRect viewInViewport(view->mapTo(viewport, QPoint(0, 0)), view->size());
    const QRect paneInWindow(pane->mapTo(&window, QPoint(0, 0)), pane->size());
    // scrollWidth is in CSS pixels; times the zoom factor it is in widget pixels, rounded up, e.g.
    // 640 at zoom 1.25 gives 800.
    const int pageWidth = qCeil(evaluate(view->page(), "document.documentElement.scrollWidth").toDouble()
                                * view->page()->zoomFactor());

    QVERIFY2(window.rect().contains(paneInWindow),
             qPrintable(QStringLiteral("pane %1 in a window of %2x%3").arg(describe(paneInWindow)).arg(window.width()).arg(window.height())));
    // right() is x + width - 1, so the view may end on the viewport's last column but not past it.
    QVERIFY2(viewInViewport.right() <= viewport->width() - 1,
             qPrintable(QStringLiteral("body view %1 in a pane viewport %2 wide").arg(describe(viewInViewport)).arg(viewport->width())));
    // Two pixels of slack cover rounding between CSS and widget pixels; a body that did not wrap
    // would be far wider.
    QVERIFY2(pageWidth <= view->width() + 2,
             qPrintable(QStringLiteral("page %1 wide in a view %2 wide").arg(pageWidth).arg(view->width())));
}

QTEST_MAIN(tst_ScaledMainWindow)
#include "tst_ScaledMainWindow.moc"
