/*
 * Passes each mouse press, move and release to the WindowDragger, which lets the frameless dialog
 * be dragged, and then to QDialog for its usual handling.
 */
#include "app/ui/FramelessDialog.h"

FramelessDialog::FramelessDialog(QWidget *parent)
    : QDialog(parent)
{
}

void FramelessDialog::mousePressEvent(QMouseEvent *event)
{
    m_dragger.press(event);
    QDialog::mousePressEvent(event);
}

void FramelessDialog::mouseMoveEvent(QMouseEvent *event)
{
    m_dragger.move(this, event);
    QDialog::mouseMoveEvent(event);
}

void FramelessDialog::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragger.release(this, event);
    QDialog::mouseReleaseEvent(event);
}
