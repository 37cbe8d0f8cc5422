#pragma once

#include <Qt>

class QEvent;
class QObject;
class QPoint;
class QWidget;

// The border rule of the program's frameless windows: a 10-pixel band along
// each edge resizes, the rest is client area. Codes are the platform's
// hit-test codes, kept so the rule reads as written.
enum FrameHitCode {
    HitClient = 1,
    HitCaption = 2,
    HitLeft = 10,
    HitRight = 11,
    HitTop = 12,
    HitTopLeft = 13,
    HitTopRight = 14,
    HitBottom = 15,
    HitBottomLeft = 16,
    HitBottomRight = 17,
};

int frameHitTest(const QWidget *widget, const QPoint &point);
int frameHitTest(int width, int height, const QPoint &point);
// The edges a border code resizes; none for client and caption.
Qt::Edges frameHitEdges(int code);
// On a left press in a frameless top-level window (`point` in its
// coordinates): hands a press on a border to the platform's resize. True
// when the platform took over the gesture.
bool startFrameResize(QWidget *window, const QPoint &point);
// For an event filter over a frameless window's children: a left press on
// any widget of `window` that lands on its border starts the platform's
// resize. True when the press was taken (the filter then eats it).
bool startFrameResizeFromChild(QWidget *window, QObject *watched, QEvent *event);
// Hands a press on bare background to the platform's move; false where the
// platform cannot (then the window moves itself, WindowDragger).
bool startFrameMove(QWidget *window);
