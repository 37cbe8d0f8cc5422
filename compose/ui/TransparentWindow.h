#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QRect>

// The veil over the primary screen on which a screenshot rectangle is
// dragged. It only records the drag; the compose window grabs, saves and
// inserts when WindowClosed() arrives. One capture runs at a time: the start
// and end of the last drag are kept for the window that started it.
class TransparentWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit TransparentWindow(QWidget *parent = nullptr);

    static QPoint captureStart() { return s_start; }
    static QPoint captureEnd() { return s_end; }
    // The rectangle between the two corners, whichever way the drag went;
    // invalid (left -1) when they share an x or a y.
    static QRect computeCaptureRect(const QPoint &start, const QPoint &end);

Q_SIGNALS:
    void WindowClosed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_background;
    QPixmap m_buffer;
    QPoint m_dragStart;
    QPoint m_dragEnd;
    bool m_dragging = false;

    static QPoint s_start;
    static QPoint s_end;
};
