/*
 * Records one left-button drag over a full-screen veil. The press and release corners go into the
 * static s_start and s_end, the rectangle is painted while the drag lasts, and the release hides
 * the window before WindowClosed(), so the listener reads the corners with the veil already going.
 */
#include "compose/ui/TransparentWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

QPoint TransparentWindow::s_start;
QPoint TransparentWindow::s_end;

TransparentWindow::TransparentWindow(QWidget *parent)
    : QMainWindow(parent)
{
    resize(800, 600);
    const QScreen *screen = QGuiApplication::primaryScreen();
    m_background = QPixmap(screen ? screen->geometry().size() : QSize(800, 600));
    m_background.fill(Qt::white);
    setCursor(Qt::CrossCursor);
}

// The right and bottom come back one less because a QRect built from two points includes both.
// Start (10,20) and end (5,50) give left 5, top 20, right 9, bottom 49: width 5, height 30.
QRect TransparentWindow::computeCaptureRect(const QPoint &start, const QPoint &end)
{
    const int x1 = start.x(), y1 = start.y(), x2 = end.x(), y2 = end.y();
    if (x1 == x2 || y1 == y2)
        return QRect(QPoint(-1, -1), QPoint(-2, -2));
    return QRect(QPoint(qMin(x1, x2), qMin(y1, y2)), QPoint(qMax(x1, x2) - 1, qMax(y1, y2) - 1));
}

void TransparentWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragStart = event->position().toPoint();
    m_dragEnd = m_dragStart;
    s_start = m_dragStart;
    m_dragging = true;
}

void TransparentWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    m_dragEnd = event->position().toPoint();
    update();
}

void TransparentWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragEnd = event->position().toPoint();
    s_end = m_dragEnd;
    // Painted while m_dragging still holds, because paintEvent draws nothing once it is cleared.
    repaint();
    m_dragging = false;
    hide();
    Q_EMIT WindowClosed();
}

void TransparentWindow::paintEvent(QPaintEvent *)
{
    if (!m_dragging)
        return;
    m_buffer = m_background;
    QPainter p(&m_buffer);
    const QRect r(m_dragStart, QSize(m_dragEnd.x() - m_dragStart.x(), m_dragEnd.y() - m_dragStart.y()));
    p.setPen(QPen(Qt::red, 4));
    p.drawRect(r);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(r.normalized(), Qt::SolidPattern);
    p.end();
    QPainter(this).drawPixmap(0, 0, m_buffer);
}
