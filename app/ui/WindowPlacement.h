#pragma once

#include <QObject>
#include <QRect>

class QWidget;

// Places each top-level window the program did not place itself, on its
// first showing: centred on its parent's window, else on the screen under
// the cursor, and always inside that screen's available area. A desktop
// without a window manager (or one that leaves placement to the program)
// would otherwise open every window at the top-left corner.
class WindowPlacement : public QObject
{
    Q_OBJECT

public:
    explicit WindowPlacement(QObject *parent = nullptr);
    ~WindowPlacement() override;

    // `window`'s frame centred on `anchor`, then moved (never resized) into
    // `available` as far as it fits.
    static QRect centred(const QSize &window, const QRect &anchor, const QRect &available);
    // `geometry` moved and, where larger, shrunk into `available`.
    static QRect fitted(const QRect &geometry, const QRect &available);
    // Centres `window` now (see the class comment).
    static void place(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
