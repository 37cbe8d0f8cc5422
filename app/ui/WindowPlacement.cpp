/*
 * Installs an application-wide event filter that sees every Show event. A top-level window's first
 * showing marks it with a dynamic property and, unless it is a popup, tooltip, splash screen or
 * desktop, or has already been moved, centres it with place. centred and fitted only compute
 * rectangles and touch no window.
 */
#include "app/ui/WindowPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace {

// Marks windows already handled so that later showings leave them where the user put them.
const char *const PlacedProperty = "_mailclient_placed";

} // namespace

WindowPlacement::WindowPlacement(QObject *parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
}

WindowPlacement::~WindowPlacement()
{
    qApp->removeEventFilter(this);
}

QRect WindowPlacement::centred(const QSize &window, const QRect &anchor, const QRect &available)
{
    QRect r(QPoint(0, 0), window);
    r.moveCenter(anchor.center());
    if (!available.isValid())
        return r;
    // A window larger than the area keeps its title bar reachable.
    const int x = qMax(available.left(), qMin(r.left(), available.right() - window.width() + 1));
    const int y = qMax(available.top(), qMin(r.top(), available.bottom() - window.height() + 1));
    r.moveTopLeft(QPoint(x, y));
    return r;
}

QRect WindowPlacement::fitted(const QRect &geometry, const QRect &available)
{
    if (!available.isValid())
        return geometry;
    const QSize size = geometry.size().boundedTo(available.size());
    // The size is bounded first, so the upper limit is never below the lower one, as qBound
    // requires.
    const int x = qBound(available.left(), geometry.left(), available.right() - size.width() + 1);
    const int y = qBound(available.top(), geometry.top(), available.bottom() - size.height() + 1);
    return QRect(QPoint(x, y), size);
}

void WindowPlacement::place(QWidget *window)
{
    QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    const bool onParent = parent && parent->isVisible() && !parent->isMinimized();
    // A hidden or minimized parent is no anchor; the screen under the cursor is used, then the
    // primary one, and with no screen at all the window stays put.
    QScreen *screen = onParent ? parent->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect anchor = onParent ? parent->frameGeometry() : available;
    window->move(centred(window->frameGeometry().size(), anchor, available).topLeft());
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *window = static_cast<QWidget *>(watched);
    // The mark is set before the type checks, so popups and moved windows are also skipped on
    // every later showing.
    if (!window->isWindow() || window->property(PlacedProperty).toBool())
        return false;
    window->setProperty(PlacedProperty, true);
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop)
        return false;
    // A window that placed itself (a restored geometry, a popup sliding in)
    // stays where it was put.
    if (window->testAttribute(Qt::WA_Moved))
        return false;
    place(window);
    // The filter never consumes the Show event.
    return false;
}
