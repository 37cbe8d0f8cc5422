#pragma once

#include "app/ui/WindowDragger.h"

#include <QDialog>

// A dialog without a system frame that the user moves by dragging its
// surface; the program's dialogs derive from it.
class FramelessDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FramelessDialog(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    WindowDragger m_dragger;
};
