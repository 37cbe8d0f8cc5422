/*
 * Keeps drag state between mouse events: a left-button press stores the global position, each move
 * while the left button is held shifts the window by the distance since the last position, and
 * release applies what remains and ends the drag.
 */
#include "app/ui/WindowDragger.h"

#include <QMouseEvent>
#include <QWidget>

void WindowDragger::press(const QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_origin = event->globalPosition().toPoint();
    m_pressed = true;
}

void WindowDragger::move(QWidget *window, const QMouseEvent *event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint now = event->globalPosition().toPoint();
    // With origin (100,100) and the cursor now at (110,95), the window moves 10 right and 5 up,
    // and (110,95) becomes the origin.
    window->move(window->pos() + (now - m_origin));
    m_origin = now;
}

void WindowDragger::release(QWidget *window, const QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const QPoint now = event->globalPosition().toPoint();
    window->move(window->pos() + (now - m_origin));
    m_pressed = false;
}
