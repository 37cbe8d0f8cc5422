/*
 * Implements the border rule for frameless windows. frameHitTest maps a point to a border code,
 * and frameHitEdges turns that code into Qt edges. The start functions hand a left press to the
 * platform's system resize or move, and return false when the platform cannot take it.
 */
#include "app/ui/FrameHitTest.h"

#include <QMouseEvent>
#include <QPoint>
#include <QWidget>
#include <QWindow>

namespace {
constexpr int Band = 10;
}

int frameHitTest(int w, int h, const QPoint &p)
{
    const int x = p.x();
    const int y = p.y();
    // Each flag requires the point to lie inside the window. A point at x = -1 or x = w is in no
    // band and counts as client area.
    const bool left = x >= 0 && x < Band;
    const bool right = x >= w - Band && x < w;
    const bool top = y >= 0 && y < Band;
    const bool bottom = y >= h - Band && y < h;
    const bool midX = x >= Band && x < w - Band;
    const bool midY = y >= Band && y < h - Band;
    // Example with w = 100, h = 80: (95, 3) is right and top, giving HitTopRight. (50, 75) is midX
    // and bottom, giving HitBottom. (50, 40) is client. Order only matters in a window under 20
    // pixels across, where the bands overlap: left then wins over right, and top over bottom.
    if (left && top)
        return HitTopLeft;
    if (left && midY)
        return HitLeft;
    if (right && top)
        return HitTopRight;
    if (right && midY)
        return HitRight;
    if (midX && top)
        return HitTop;
    if (left && bottom)
        return HitBottomLeft;
    if (right && bottom)
        return HitBottomRight;
    if (midX && bottom)
        return HitBottom;
    return HitClient;
}

int frameHitTest(const QWidget *widget, const QPoint &point)
{
    return frameHitTest(widget->width(), widget->height(), point);
}

Qt::Edges frameHitEdges(int code)
{
    switch (code) {
    case HitLeft: return Qt::LeftEdge;
    case HitRight: return Qt::RightEdge;
    case HitTop: return Qt::TopEdge;
    case HitBottom: return Qt::BottomEdge;
    case HitTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case HitTopRight: return Qt::TopEdge | Qt::RightEdge;
    case HitBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: break;
    }
    return {};
}

bool startFrameResize(QWidget *window, const QPoint &point)
{
    QWindow *handle = window->windowHandle();
    // A maximised window is never resized from its border. Returning false leaves the press to the
    // caller.
    if (!handle || window->isMaximized())
        return false;
    const Qt::Edges edges = frameHitEdges(frameHitTest(window, point));
    // A press in the client area yields empty edges, so startSystemResize is not called and the
    // result is false.
    return edges && handle->startSystemResize(edges);
}

bool startFrameResizeFromChild(QWidget *window, QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()
        || static_cast<QWidget *>(watched)->window() != window)
        return false;
    const auto *press = static_cast<QMouseEvent *>(event);
    return press->button() == Qt::LeftButton
        && startFrameResize(window, window->mapFromGlobal(press->globalPosition().toPoint()));
}

bool startFrameMove(QWidget *window)
{
    QWindow *handle = window->windowHandle();
    return handle && !window->isMaximized() && handle->startSystemMove();
}
