#pragma once

#include <QPoint>

class QMouseEvent;
class QWidget;

// Moves a frameless window by dragging its surface: press records the global
// position, every move and the release shift the window by the distance.
class WindowDragger
{
public:
    void press(const QMouseEvent *event);
    void move(QWidget *window, const QMouseEvent *event);
    void release(QWidget *window, const QMouseEvent *event);

private:
    QPoint m_origin;
    bool m_pressed = false;
};
