// Draws the program's skin pictures into an output folder. Every picture is
// our own drawing; the build runs this so the pictures follow the code.
#include "GifWriter.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Blue outlines and heads most pictures. LightBlue fills contact portraits and the default account
// icon. Orange marks locks, progress arcs and the first lock badge.
const QColor Blue(0x2d, 0x51, 0x98);
const QColor LightBlue(0x65, 0x8a, 0xd9);
const QColor Orange(0xff, 0x9c, 0x03);

// Pixels per drawing unit: 1 for the written pictures, 2 for their "@2x"
// twins that Qt picks on a screen of twice the density. The drawings keep
// their coordinates; the painter scales.
qreal Scale = 1;

QImage canvas(int w, int h)
{
    // The pixel size is the drawing size times Scale, and the device pixel ratio lets QPainter
    // keep unscaled coordinates. For example, canvas(15, 14) at Scale 2 is a 30x28 image. It
    // starts transparent, so unpainted areas stay see-through.
    QImage img(qRound(w * Scale), qRound(h * Scale), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(Scale);
    img.fill(Qt::transparent);
    return img;
}

void antialias(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

// Envelope in a rect, optionally with a lock badge.
void drawEnvelope(QPainter &p, const QRectF &r, const QColor &body, const QColor &flap)
{
    // The pen width follows the rect width but never drops below one unit, so small envelopes keep
    // an outline. The corner radius is 1/14 of the width.
    p.setPen(QPen(flap, std::max(1.0, r.width() / 24)));
    p.setBrush(body);
    p.drawRoundedRect(r, r.width() / 14, r.width() / 14);
    // The flap is an open V from just inside the top corners down to the centre at 58% of the
    // height. It is stroked without a brush, so the white body shows through.
    QPainterPath v;
    v.moveTo(r.topLeft() + QPointF(r.width() * 0.04, r.height() * 0.08));
    v.lineTo(r.center().x(), r.top() + r.height() * 0.58);
    v.lineTo(r.topRight() + QPointF(-r.width() * 0.04, r.height() * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
}

void drawLock(QPainter &p, const QRectF &r, const QColor &c)
{
    // The shackle is the upper half of an ellipse across the middle 56% of the width. Its legs run
    // from the ellipse's middle down to 45% of the height, just past the body's top at 42%, so
    // they meet the body without a gap.
    p.setPen(QPen(c, r.width() / 7, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF shackle(r.left() + r.width() * 0.22, r.top(), r.width() * 0.56, r.height() * 0.6);
    p.drawArc(shackle, 0, 180 * 16);
    p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), r.top() + r.height() * 0.45));
    p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), r.top() + r.height() * 0.45));
    // The body is filled, not stroked, so the pen is cleared first. drawLock sets its own pen and
    // brush, so callers need not.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.42, r.width(), r.height() * 0.58), r.width() / 10, r.width() / 10);
}

QImage appIcon(int size)
{
    // Everything is placed at fractions of size, so each size is a fresh drawing rather than a
    // scaled copy. The orange lock overlaps the envelope's lower right corner.
    QImage img = canvas(size, size);
    QPainter p(&img);
    antialias(p);
    p.setPen(Qt::NoPen);
    p.setBrush(Blue);
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
    drawEnvelope(p, QRectF(size * 0.14, size * 0.26, size * 0.72, size * 0.5), Qt::white, Blue);
    drawLock(p, QRectF(size * 0.58, size * 0.52, size * 0.3, size * 0.36), Orange);
    return img;
}

// Round badge with a symbol drawn by `symbol` in white.
QImage badge(const QColor &c, const std::function<void(QPainter &, const QRectF &)> &symbol)
{
    // The gradient centre sits above and left of the disc's centre (32, 32), giving a lit side.
    // The symbol callback receives the disc rect and inherits a 6-unit white round pen and a white
    // brush.
    QImage img = canvas(64, 64);
    QPainter p(&img);
    antialias(p);
    QRadialGradient g(QPointF(26, 22), 40);
    g.setColorAt(0, c.lighter(130));
    g.setColorAt(1, c);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QRectF(4, 4, 56, 56));
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    symbol(p, QRectF(4, 4, 56, 56));
    return img;
}

QImage glyphBadge(const QColor &c, const QString &glyph)
{
    // The glyph text is drawn bold at 38 pixels, centred in the disc rect that badge passes in.
    return badge(c, [glyph](QPainter &p, const QRectF &r) {
        QFont f;
        f.setFamily(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(38);
        f.setBold(true);
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, glyph);
    });
}

QImage warningTriangle()
{
    QImage img = canvas(64, 64);
    QPainter p(&img);
    antialias(p);
    QPainterPath tri;
    // The triangle's corners are inset from the 64-unit canvas by 4 to 5 units, leaving room for
    // the 3-unit outline.
    tri.moveTo(32, 5);
    tri.lineTo(60, 56);
    tri.lineTo(4, 56);
    tri.closeSubpath();
    p.setPen(QPen(QColor(0xe0, 0x8a, 0x00), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xff, 0xb3, 0x1a));
    p.drawPath(tri);
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(32, 22), QPointF(32, 38));
    // A single point under the round-capped 6-unit pen becomes a dot, finishing the exclamation
    // mark.
    p.drawPoint(QPointF(32, 48));
    return img;
}

QImage smallButton(bool hover, const std::function<void(QPainter &)> &symbol)
{
    // The hover state adds a translucent white plate and a warm pen colour. The symbol callback
    // draws with whatever pen is set here.
    QImage img = canvas(15, 14);
    QPainter p(&img);
    antialias(p);
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 70));
        p.drawRoundedRect(QRectF(0, 0, 15, 14), 2, 2);
    }
    p.setPen(QPen(hover ? QColor(0xff, 0xd0, 0x80) : QColor(Qt::white), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    symbol(p);
    return img;
}

QImage closeButton(bool hover)
{
    return smallButton(hover, [](QPainter &p) {
        // The cross spans x 3.5 to 11.5, centred on 7.5, half of the 15-unit width.
        p.drawLine(QPointF(3.5, 3), QPointF(11.5, 11));
        p.drawLine(QPointF(11.5, 3), QPointF(3.5, 11));
    });
}

QImage minimizeButton(bool hover)
{
    return smallButton(hover, [](QPainter &p) { p.drawLine(QPointF(3, 10), QPointF(12, 10)); });
}

QImage maximumButton(bool hover)
{
    // The square is drawn with no brush, so only its outline shows.
    return smallButton(hover, [](QPainter &p) { p.drawRect(QRectF(3, 3, 9, 8)); });
}

QImage magnifyButton(bool hover)
{
    return smallButton(hover, [](QPainter &p) {
        // Two overlapping outlined rects, offset by 2 units across and 3 down, stand for stacked
        // windows.
        p.drawRect(QRectF(5, 2.5, 7, 6));
        p.drawRect(QRectF(3, 5.5, 7, 6));
    });
}

// A white panel with a soft edge, with an optional blue header band.
QImage panel(int w, int h, int header)
{
    QImage img = canvas(w, h);
    QPainter p(&img);
    antialias(p);
    // Four rounded rects, from the canvas edge (i = 4) in to the body edge (i = 1), each add
    // translucent black. Where they overlap the alpha builds up, so the shadow darkens towards the
    // panel.
    for (int i = 4; i > 0; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 12));
        p.drawRoundedRect(QRectF(4 - i, 4 - i, w - 8 + 2 * i, h - 8 + 2 * i), 6 + i, 6 + i);
    }
    QPainterPath body;
    body.addRoundedRect(QRectF(3, 3, w - 6, h - 6), 5, 5);
    // Clipping to the rounded body keeps the white fill and the header gradient inside the rounded
    // corners.
    p.setClipPath(body);
    p.fillRect(QRectF(3, 3, w - 6, h - 6), Qt::white);
    if (header > 0) {
        QLinearGradient g(0, 0, 0, header);
        g.setColorAt(0, Blue.lighter(115));
        g.setColorAt(1, Blue);
        p.fillRect(QRectF(3, 3, w - 6, header), g);
    }
    // Clipping is switched off before the outline so the whole stroke shows. The half-unit offset
    // puts the 1-unit line on pixel centres.
    p.setClipping(false);
    p.setPen(QPen(QColor(0xc8, 0xd2, 0xe0), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3.5, 3.5, w - 7, h - 7), 5, 5);
    return img;
}

QImage separatorLine(int w, int h)
{
    QImage img = canvas(w, h);
    QPainter p(&img);
    // The line fades in over the first 15% of the width and out over the last 15%. It is one unit
    // high at h / 2 (integer), for example y 5 for line.png's height of 11.
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, QColor(0xdb, 0xdf, 0xdd, 0));
    g.setColorAt(0.15, QColor(0xdb, 0xdf, 0xdd));
    g.setColorAt(0.85, QColor(0xdb, 0xdf, 0xdd));
    g.setColorAt(1, QColor(0xdb, 0xdf, 0xdd, 0));
    p.fillRect(QRectF(0, h / 2, w, 1), g);
    return img;
}

QImage logo(const QString &text, int w, int h)
{
    QImage img = canvas(w, h);
    QPainter p(&img);
    antialias(p);
    // The icon is 4 units smaller than the height and placed at (2, 2). Because appIcon uses
    // canvas, its device pixel ratio equals Scale, and drawImage places it at drawing size on
    // either pass.
    const QImage icon = appIcon(h - 4);
    p.drawImage(QPointF(2, 2), icon);
    QFont f;
    // The CJK family comes first for the Chinese caption, with DejaVu Sans listed after it. The
    // text starts 6 units right of a square as wide as the height.
    f.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(h / 2);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Blue);
    p.drawText(QRectF(h + 6, 0, w - h - 6, h), Qt::AlignVCenter | Qt::AlignLeft, text);
    return img;
}

QImage errorTip()
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    antialias(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe0, 0x3c, 0x31));
    // A red disc with a one-unit margin, marked by a short white line and a dot, like
    // warningTriangle's sign.
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
    p.drawPoint(QPointF(8, 12));
    return img;
}

// Frames of a small animation: an envelope travelling along `dir` while a
// progress arc turns.
QList<QImage> travellingEnvelope(int size, QPointF dir, bool withLock)
{
    QList<QImage> frames;
    // The orange arc starts 30 degrees further clockwise each frame (negative Qt angles). Over 12
    // frames its 90-degree sweep makes exactly one turn, so the GIF loops without a jump.
    const int count = 12;
    for (int i = 0; i < count; ++i) {
        QImage img = canvas(size, size);
        QPainter p(&img);
        antialias(p);
        p.setPen(QPen(QColor(0xdb, 0xe2, 0xe8), size / 16.0));
        p.drawEllipse(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88));
        p.setPen(QPen(Orange, size / 16.0, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88), -i * 30 * 16, 90 * 16);
        // t runs through one sine period over the loop, moving the envelope up to 8% of size along
        // dir and back. For example, at size 81 and i = 3, t = sin(pi/2)*81*0.08 = 6.48. A dir of
        // (0, 0) keeps it still.
        const double t = std::sin(i * 2 * M_PI / count) * size * 0.08;
        const QRectF env(size * 0.25 + dir.x() * t, size * 0.33 + dir.y() * t, size * 0.5, size * 0.34);
        drawEnvelope(p, env, Qt::white, Blue);
        if (withLock)
            drawLock(p, QRectF(size * 0.55, size * 0.5, size * 0.2, size * 0.24), Orange);
        frames.append(img);
    }
    return frames;
}

bool savePng(const QDir &dir, const QString &name, const QImage &img)
{
    QString file = name;
    if (Scale != 1)
        file.insert(file.size() - 4, QStringLiteral("@%1x").arg(Scale));
    QImageWriter w(dir.filePath(file), "png");
    return w.write(img);
}

// Icons and animations are shown at their own size only: no twins.
bool saveIco(const QDir &dir, const QString &name)
{
    // At Scale 2 nothing is written and true is returned, so drawSkin's second pass does not count
    // ICO files as failures. The single image is a 32-unit app icon.
    if (Scale != 1)
        return true;
    QImageWriter w(dir.filePath(name), "ico");
    return w.write(appIcon(32));
}

bool saveGif(const QDir &dir, const QString &name, const QList<QImage> &frames)
{
    if (Scale != 1)
        return true;
    // The frames are encoded with an 8-centisecond delay. A failed open, or a write that returns
    // zero or less, yields false.
    QFile f(dir.filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(GifWriter::encode(frames, 8)) > 0;
}


// ---- mail view pictures ---------------------------------------------------

QImage glyph(int w, int h, const QColor &c, const std::function<void(QPainter &)> &draw, qreal pen = 1.6)
{
    // This is the shared base for outline glyphs. The callback gets a round-capped, round-joined
    // pen of the given colour and width and no brush, so shapes stay hollow unless the callback
    // sets a brush.
    QImage img = canvas(w, h);
    QPainter p(&img);
    antialias(p);
    p.setPen(QPen(c, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    return img;
}

// Folder icons, 18x18: inbox tray, lock, pencil, paper plane, bin.
QImage folderIcon(int kind, bool selected)
{
    // kind 0 to 3 draw the tray, lock, page with pencil stroke and paper plane; any other value
    // draws the bin. Selected icons use Blue, and the rest use a grey.
    const QColor c = selected ? Blue : QColor(0x6b, 0x7a, 0x90);
    return glyph(18, 18, c, [kind, c](QPainter &p) {
        switch (kind) {
        case 0: {
            QPainterPath tray;
            tray.moveTo(2, 10);
            tray.lineTo(5, 3);
            tray.lineTo(13, 3);
            tray.lineTo(16, 10);
            tray.lineTo(16, 15);
            tray.lineTo(2, 15);
            tray.closeSubpath();
            p.drawPath(tray);
            // The inner line dips from y 10 to y 12 between x 6 and x 12, marking the tray's
            // opening.
            p.drawPolyline(QPolygonF({QPointF(2, 10), QPointF(6, 10), QPointF(7, 12), QPointF(11, 12), QPointF(12, 10), QPointF(16, 10)}));
            break;
        }
        case 1:
            // drawLock fills the lock body with c itself, so this lock is solid even though glyph
            // set no brush.
            drawLock(p, QRectF(4, 2, 10, 14), c);
            break;
        case 2:
            p.drawRect(QRectF(3, 2, 10, 14));
            p.drawLine(QPointF(5.5, 6), QPointF(10.5, 6));
            p.drawLine(QPointF(5.5, 9), QPointF(10.5, 9));
            // The diagonal stroke, partly outside the page's right edge, stands for the pencil.
            p.drawLine(QPointF(15.5, 5), QPointF(9, 14));
            break;
        case 3: {
            QPainterPath plane;
            plane.moveTo(2, 8);
            plane.lineTo(16, 2);
            plane.lineTo(12, 16);
            plane.lineTo(8.5, 10.5);
            plane.closeSubpath();
            p.drawPath(plane);
            // The fold line runs from the plane's inner corner (8.5, 10.5) to its nose at (16, 2).
            p.drawLine(QPointF(8.5, 10.5), QPointF(16, 2));
            break;
        }
        default:
            p.drawLine(QPointF(2.5, 4.5), QPointF(15.5, 4.5));
            p.drawLine(QPointF(7, 2.5), QPointF(11, 2.5));
            // The lid line and handle sit above an open outline that narrows from 10 units at the
            // top to 8 at the bottom; the two inner lines are the bin's ribs.
            p.drawPolyline(QPolygonF({QPointF(4, 4.5), QPointF(5, 16), QPointF(13, 16), QPointF(14, 4.5)}));
            p.drawLine(QPointF(7.5, 7.5), QPointF(7.5, 13));
            p.drawLine(QPointF(10.5, 7.5), QPointF(10.5, 13));
            break;
        }
    });
}

QImage paperclip(const QColor &c)
{
    return glyph(16, 16, c, [](QPainter &p) {
        QPainterPath clip;
        clip.moveTo(10.5, 4.5);
        clip.lineTo(10.5, 11);
        // A negative sweep turns clockwise on screen. This arc goes from the right leg round the
        // bottom to the left leg, and the upper arc goes from the left leg over the top back to
        // the right.
        clip.arcTo(QRectF(5.5, 8.5, 5, 5.5), 0, -180);
        clip.lineTo(5.5, 3.5);
        clip.arcTo(QRectF(5.5, 1, 4, 4), 180, -180);
        clip.lineTo(9.5, 10);
        p.drawPath(clip);
    }, 1.3);
}

QImage smallLock(const QColor &c, bool open)
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    antialias(p);
    // The open shackle's arc sits right of the body, and its lowest point (y 5.5) stays above the
    // body's top (y 7). Both parts are drawn directly rather than through drawLock.
    if (open) {
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(6, 1.5, 7, 8), 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(2, 7, 10, 8), 1.5, 1.5);
    } else {
        drawLock(p, QRectF(3, 1.5, 10, 13.5), c);
    }
    return img;
}

// These six fill colours are indexed by portrait(n). drawSkin also gives lock badges 1 to 5 the
// matching colour, while badge 0 uses Orange.
const QColor PortraitColors[6] = {QColor(0xdc, 0xe6, 0xf7), QColor(0x4a, 0x90, 0xd9), QColor(0x3c, 0xa5, 0x4a),
                                  QColor(0xe0, 0x8a, 0x00), QColor(0x9b, 0x59, 0xb6), QColor(0xd9, 0x3a, 0x2f)};

QImage portrait(int n)
{
    QImage img = canvas(48, 48);
    QPainter p(&img);
    antialias(p);
    p.setPen(Qt::NoPen);
    // n indexes the six-entry array, so callers keep it in 0..5; drawSkin passes 0 to 5.
    p.setBrush(PortraitColors[n]);
    p.drawEllipse(QRectF(1, 1, 46, 46));
    return img;
}

// A contact without a picture of its own: head and shoulders on a disc.
QImage contactPortrait(int size)
{
    // The disc doubles as the clip path. The shoulders ellipse reaches past the bottom edge (58% +
    // 62% of size), so the clip cuts it to the circle.
    QImage img = canvas(size, size);
    QPainter p(&img);
    antialias(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xdc, 0xe6, 0xf7));
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    QPainterPath clip;
    clip.addEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    p.setClipPath(clip);
    p.setBrush(LightBlue);
    const qreal s = size;
    p.drawEllipse(QRectF(s * 0.33, s * 0.18, s * 0.34, s * 0.36));
    p.drawEllipse(QRectF(s * 0.14, s * 0.58, s * 0.72, s * 0.62));
    return img;
}

// The header's view switch, 18x18 in white: an envelope or a person.
QImage viewGlyph(bool contacts)
{
    return glyph(18, 18, Qt::white, [contacts](QPainter &p) {
        if (contacts) {
            // The person is a head ellipse over the upper half of a wider ellipse, which runs past
            // the 18-unit canvas bottom and is cut off there.
            p.drawEllipse(QRectF(6, 2, 6, 6.5));
            p.drawArc(QRectF(2.5, 10, 13, 12), 0, 180 * 16);
        } else {
            // The envelope is a rect plus a V from its top corners to (9, 10).
            p.drawRect(QRectF(2, 4, 14, 10));
            p.drawPolyline(QPolygonF({QPointF(2, 4), QPointF(9, 10), QPointF(16, 4)}));
        }
    });
}

// The contacts view's "new contact" tool: a person with a plus.
QImage newContactGlyph()
{
    // This is the person from viewGlyph shifted left and made narrower, which leaves room for a
    // plus centred at (14, 8).
    return glyph(18, 18, Qt::white, [](QPainter &p) {
        p.drawEllipse(QRectF(3, 2, 6, 6.5));
        p.drawArc(QRectF(0.5, 10, 11, 12), 0, 180 * 16);
        p.drawLine(QPointF(14, 5), QPointF(14, 11));
        p.drawLine(QPointF(11, 8), QPointF(17, 8));
    });
}

QImage lockBadge(const QColor &c)
{
    QImage img = canvas(32, 32);
    QPainter p(&img);
    antialias(p);
    // The ring is a darker shade of the lock colour; QColor::darker(120) divides its brightness by
    // 1.2.
    p.setPen(QPen(c.darker(120), 1.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(1, 1, 30, 30));
    drawLock(p, QRectF(10, 7, 12, 17), c);
    return img;
}

QImage triangle(bool down)
{
    // Here glyph's pen is 1 unit, and the callback sets a brush of the same grey, so the triangle
    // is filled. A true down points it downward; otherwise it points right.
    return glyph(12, 12, QColor(0x55, 0x66, 0x80), [down](QPainter &p) {
        p.setBrush(QColor(0x55, 0x66, 0x80));
        QPolygonF t = down ? QPolygonF({QPointF(2, 4), QPointF(10, 4), QPointF(6, 9)})
                           : QPolygonF({QPointF(4, 2), QPointF(9, 6), QPointF(4, 10)});
        p.drawPolygon(t);
    }, 1);
}

QImage chevron(int w, int h, bool up, const QColor &c, const QColor &background)
{
    QImage img = canvas(w, h);
    QPainter p(&img);
    antialias(p);
    // A fully transparent background, such as Qt::transparent, skips the framed plate and leaves
    // only the chevron.
    if (background.alpha() > 0) {
        p.setPen(QPen(QColor(0xc8, 0xd2, 0xe0), 1));
        p.setBrush(background);
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    }
    p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // At the right end: the button's caption is centred over the picture.
    const qreal cx = w - 14.0;
    const qreal cy = h / 2.0;
    // d flips the V. With up true, the middle point rises 2.5 units above cy and the ends drop 2.5
    // below; for example, at 19x19 the tip is at (5, 7) and the ends at (0.5, 12) and (9.5, 12).
    const qreal d = up ? -2.5 : 2.5;
    p.drawPolyline(QPolygonF({QPointF(cx - 4.5, cy - d), QPointF(cx, cy + d), QPointF(cx + 4.5, cy - d)}));
    return img;
}

QImage documentIcon(const QString &ext, const QColor &band)
{
    QImage img = canvas(32, 32);
    QPainter p(&img);
    antialias(p);
    QPainterPath page;
    // The page outline cuts the top right corner from (20, 2) to (27, 9). The two lines drawn next
    // form the turned-down fold.
    page.moveTo(6, 2);
    page.lineTo(20, 2);
    page.lineTo(27, 9);
    page.lineTo(27, 30);
    page.lineTo(6, 30);
    page.closeSubpath();
    p.setPen(QPen(QColor(0xa0, 0xaa, 0xb8), 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.drawLine(QPointF(20, 2), QPointF(20, 9));
    p.drawLine(QPointF(20, 9), QPointF(27, 9));
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    // The band starts at x 2, left of the page's x 6 edge, so it sticks out past the page.
    p.drawRect(QRectF(2, 15, 22, 11));
    QFont f;
    f.setFamily(QStringLiteral("DejaVu Sans"));
    // Labels longer than three letters get a 7-pixel font instead of 8 to fit the 22-unit band.
    // For example, "DOCX" and "FILE" use 7.
    f.setPixelSize(ext.size() > 3 ? 7 : 8);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(2, 15, 22, 11), Qt::AlignCenter, ext.toUpper());
    return img;
}

// A white glyph of the title bar's tool buttons.
QImage toolGlyph(int kind)
{
    // kind 0 to 4 pick receive, write, reply, reply all and forward. Any other value draws the bin
    // outline without the ribs that folderIcon adds.
    return glyph(18, 18, Qt::white, [kind](QPainter &p) {
        switch (kind) {
        case 0: // receive: arrow into a tray
            p.drawLine(QPointF(9, 2), QPointF(9, 11));
            p.drawPolyline(QPolygonF({QPointF(5, 7.5), QPointF(9, 11.5), QPointF(13, 7.5)}));
            p.drawPolyline(QPolygonF({QPointF(2, 11), QPointF(2, 16), QPointF(16, 16), QPointF(16, 11)}));
            break;
        case 1: // write: pencil
            p.drawPolyline(QPolygonF({QPointF(3, 15), QPointF(4, 11), QPointF(13, 2), QPointF(16, 5), QPointF(7, 14), QPointF(3, 15)}));
            break;
        case 2: // reply
        case 3: // reply all
            p.drawPolyline(QPolygonF({QPointF(8, 4), QPointF(3.5, 8.5), QPointF(8, 13)}));
            // Reply and reply all share the arrowhead and curved tail. Kind 3 adds a second head 3
            // units further left, reaching x 0.8.
            if (kind == 3)
                p.drawPolyline(QPolygonF({QPointF(5, 4), QPointF(0.8, 8.5), QPointF(5, 13)}));
            p.drawArc(QRectF(3.5, 8.5, 12.5, 12), 90 * 16, -90 * 16);
            break;
        case 4: // forward
            p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(14.5, 8.5), QPointF(10, 13)}));
            p.drawArc(QRectF(2, 8.5, 12.5, 12), 90 * 16, 90 * 16);
            break;
        default: // delete
            p.drawLine(QPointF(2.5, 4.5), QPointF(15.5, 4.5));
            p.drawLine(QPointF(7, 2.5), QPointF(11, 2.5));
            p.drawPolyline(QPolygonF({QPointF(4, 4.5), QPointF(5, 16), QPointF(13, 16), QPointF(14, 4.5)}));
            break;
        }
    });
}

// The compose window's tools, 18x18 in the header's blue.
QImage writeGlyph(int kind)
{
    // kind 0 to 4 pick send, save, attach, picture and screenshot. Any other value draws the link.
    return glyph(18, 18, Blue, [kind](QPainter &p) {
        switch (kind) {
        case 0: // send: a paper plane
            p.drawPolygon(QPolygonF({QPointF(1.5, 8.5), QPointF(16.5, 1.5), QPointF(11.5, 16), QPointF(8, 10)}));
            p.drawLine(QPointF(8, 10), QPointF(16.5, 1.5));
            break;
        case 1: // save: a disk
            p.drawRoundedRect(QRectF(2, 2, 14, 14), 1.5, 1.5);
            p.drawRect(QRectF(5, 2, 7, 4.5));
            p.drawRect(QRectF(4.5, 10, 9, 6));
            break;
        case 2: { // attach: a paper clip
            QPainterPath clip;
            clip.moveTo(12.5, 5);
            clip.lineTo(12.5, 12.5);
            // This clip follows the same path as paperclip's, scaled up to the 18-unit canvas.
            clip.arcTo(QRectF(5.5, 10, 7, 6.5), 0, -180);
            clip.lineTo(5.5, 4);
            clip.arcTo(QRectF(5.5, 1, 5, 5), 180, -180);
            clip.lineTo(10.5, 11.5);
            p.drawPath(clip);
            break;
        }
        case 3: // picture: a landscape in a frame
            p.drawRoundedRect(QRectF(1.5, 3, 15, 12), 1.5, 1.5);
            p.drawPolyline(QPolygonF({QPointF(2.5, 14), QPointF(7, 8.5), QPointF(10.5, 12), QPointF(12.5, 10),
                                      QPointF(16, 14)}));
            // The sun is a small circle of radius 1.3 in the frame's upper right.
            p.drawEllipse(QPointF(12.5, 6.5), 1.3, 1.3);
            break;
        case 4: // screenshot: crop marks
            p.drawPolyline(QPolygonF({QPointF(5, 1.5), QPointF(5, 13), QPointF(16.5, 13)}));
            p.drawPolyline(QPolygonF({QPointF(1.5, 5), QPointF(13, 5), QPointF(13, 16.5)}));
            break;
        default: // link: two chain links
            // The link is drawn in coordinates turned -45 degrees about the glyph centre (9, 9).
            // The two rounded rects span -8..1 and -1..8, so they overlap by 2 units. The
            // transform only affects this glyph's painter.
            p.translate(9, 9);
            p.rotate(-45);
            p.drawRoundedRect(QRectF(-8, -2.8, 9, 5.6), 2.8, 2.8);
            p.drawRoundedRect(QRectF(-1, -2.8, 9, 5.6), 2.8, 2.8);
            break;
        }
    });
}

// The quick answers: a coloured disc with a white sign, 36 pixels so the
// 18-pixel button icon stays sharp on a doubled screen.
QImage quickReplyIcon(int kind)
{
    // There are seven colours, one for each case 0 to 5 and the default. Callers keep kind in
    // 0..6, as drawSkin's seven answers do.
    static const QColor colours[] = {QColor(0x3c, 0xa5, 0x4a), QColor(0xe0, 0x5a, 0x7a), QColor(0xff, 0x9c, 0x03),
                                     QColor(0x2f, 0x7c, 0xd6), QColor(0x21, 0x8c, 0x8f), QColor(0xe8, 0xb0, 0x00),
                                     QColor(0x8a, 0x96, 0xa8)};
    QImage img = canvas(36, 36);
    QPainter p(&img);
    antialias(p);
    p.setPen(Qt::NoPen);
    p.setBrush(colours[kind]);
    p.drawEllipse(QRectF(1, 1, 34, 34));
    p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case 0: // OK: a tick
        p.drawPolyline(QPolygonF({QPointF(10, 18.5), QPointF(15.5, 24), QPointF(26, 12.5)}));
        break;
    case 1: { // thanks: a heart
        // Four cubic curves start at the bottom tip (18, 27), go up the left lobe to the notch at
        // (18, 13), and come down the right lobe. The heart is filled with no pen.
        QPainterPath heart;
        heart.moveTo(18, 27);
        heart.cubicTo(6, 19, 8, 9, 14, 10);
        heart.cubicTo(16.5, 10.4, 18, 13, 18, 13);
        heart.cubicTo(18, 13, 19.5, 10.4, 22, 10);
        heart.cubicTo(28, 9, 30, 19, 18, 27);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(heart);
        break;
    }
    case 2: { // praise: a star
        QPolygonF star;
        // Ten points alternate between radius 11.5 and 5.2, 36 degrees apart, starting straight up
        // (-pi/2). The centre (18, 19) is one unit below the disc's, so i = 0 gives (18, 7.5).
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 5.2 : 11.5;
            const double a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(18 + r * std::cos(a), 19 + r * std::sin(a));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(star);
        break;
    }
    case 3: // agree: two ticks
        // Two ticks need a thinner pen, 2.6 instead of 3.2; the second tick starts inside the
        // first so they overlap.
        p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(7, 18.5), QPointF(11.5, 23), QPointF(20, 13)}));
        p.drawPolyline(QPolygonF({QPointF(15, 21), QPointF(17, 23), QPointF(28, 12)}));
        break;
    case 4: { // call: a handset
        QPainterPath handset;
        handset.moveTo(11, 9);
        handset.cubicTo(8, 12, 9, 19, 14.5, 23.5);
        handset.cubicTo(19, 27.5, 25, 28.5, 27, 25.5);
        // The handset is a single thick stroked curve, so the pen widens to 4.5.
        p.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(handset);
        break;
    }
    case 5: // good idea: a bulb
        // The bulb is a circle above two short stems and a base line.
        p.drawEllipse(QRectF(11.5, 7, 13, 13));
        p.drawLine(QPointF(15, 20.5), QPointF(15, 24));
        p.drawLine(QPointF(21, 20.5), QPointF(21, 24));
        p.drawLine(QPointF(14.5, 27.5), QPointF(21.5, 27.5));
        break;
    default: // wait: a clock
        p.drawEllipse(QRectF(8.5, 8.5, 19, 19));
        // The hands are one polyline from 12 o'clock down to the centre (18, 18) and then towards
        // 4 o'clock.
        p.drawPolyline(QPolygonF({QPointF(18, 12), QPointF(18, 18), QPointF(22, 20.5)}));
        break;
    }
    return img;
}

QImage wordmark(const QString &text, int w, int h)
{
    QImage img = canvas(w, h);
    QPainter p(&img);
    antialias(p);
    QFont f;
    f.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
    // The font is two thirds of the height, so the 30-unit wordmark uses 20-pixel text in white,
    // left-aligned and vertically centred.
    f.setPixelSize(h * 2 / 3);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, w, h), Qt::AlignVCenter | Qt::AlignLeft, text);
    return img;
}

QImage noMailPicture()
{
    QImage img = canvas(200, 150);
    QPainter p(&img);
    antialias(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xee, 0xf2, 0xf8));
    // A pale disc sits behind a large envelope whose flap and outline are a muted blue.
    p.drawEllipse(QRectF(30, 5, 140, 140));
    drawEnvelope(p, QRectF(55, 45, 90, 62), Qt::white, QColor(0x9d, 0xb0, 0xd6));
    return img;
}

QImage menuButton(bool hover)
{
    QImage img = canvas(16, 14);
    QPainter p(&img);
    antialias(p);
    p.setPen(QPen(hover ? QColor(0xff, 0xd0, 0x80) : QColor(Qt::white), 1.8, Qt::SolidLine, Qt::RoundCap));
    // Three lines at y 3, 7 and 11 are drawn with the same hover tint as smallButton.
    for (int y : {3, 7, 11})
        p.drawLine(QPointF(2, y), QPointF(14, y));
    return img;
}

QImage magnifier()
{
    return glyph(15, 15, QColor(0x8a, 0x96, 0xa8), [](QPainter &p) {
        // The lens circle ends near (10, 10), and the handle runs from (9, 9) out to (13.5, 13.5).
        p.drawEllipse(QRectF(1.5, 1.5, 8.5, 8.5));
        p.drawLine(QPointF(9, 9), QPointF(13.5, 13.5));
    }, 1.8);
}

QImage checkMark()
{
    return glyph(16, 16, Blue, [](QPainter &p) {
        // The tick uses a 2.2-unit pen, heavier than glyph's default of 1.6.
        p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
    }, 2.2);
}

bool saveIcoImage(const QDir &dir, const QString &name, const QImage &img)
{
    // Like saveIco, this writes only on the Scale 1 pass and returns true on the 2x pass.
    if (Scale != 1)
        return true;
    QImageWriter w(dir.filePath(name), "ico");
    return w.write(img);
}

// Writes every skin file for the current Scale and returns false if any write failed. `ok &=`
// keeps going after a failure, so one bad file does not stop the rest. On the 2x pass the ICO and
// GIF writers return true without writing, so only PNGs get twins.
bool drawSkin(QDir out)
{
    bool ok = true;
    ok &= saveIco(out, QStringLiteral("desktop.ico"));
    ok &= saveIco(out, QStringLiteral("systemtray.ico"));
    // The desktop menu's icon (icon themes take PNG, not ICO).
    ok &= savePng(out, QStringLiteral("mailclient.png"), appIcon(48));
    ok &= savePng(out, QStringLiteral("information.png"), glyphBadge(QColor(0x2f, 0x7c, 0xd6), QStringLiteral("i")));
    ok &= savePng(out, QStringLiteral("question.png"), glyphBadge(QColor(0x3a, 0x9b, 0xd9), QStringLiteral("?")));
    ok &= savePng(out, QStringLiteral("warning.png"), warningTriangle());
    ok &= savePng(out, QStringLiteral("critical.png"), badge(QColor(0xd9, 0x3a, 0x2f), [](QPainter &p, const QRectF &) {
        p.drawLine(QPointF(22, 22), QPointF(42, 42));
        p.drawLine(QPointF(42, 22), QPointF(22, 42));
    }));
    ok &= savePng(out, QStringLiteral("success.png"), badge(QColor(0x3c, 0xa5, 0x4a), [](QPainter &p, const QRectF &) {
        QPainterPath tick;
        tick.moveTo(19, 33);
        tick.lineTo(28, 42);
        tick.lineTo(45, 23);
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }));
    ok &= savePng(out, QStringLiteral("cuowu.png"), errorTip());
    ok &= savePng(out, QStringLiteral("tck-bj.png"), panel(350, 180, 42));
    ok &= savePng(out, QStringLiteral("tervalin_bj.png"), panel(413, 243, 0));
    ok &= savePng(out, QStringLiteral("line.png"), separatorLine(466, 11));
    ok &= savePng(out, QStringLiteral("tervalin_close01.png"), closeButton(false));
    ok &= savePng(out, QStringLiteral("tervalin_close02.png"), closeButton(true));
    ok &= savePng(out, QStringLiteral("tervalin_minimize01.png"), minimizeButton(false));
    ok &= savePng(out, QStringLiteral("tervalin_minimize02.png"), minimizeButton(true));
    ok &= savePng(out, QStringLiteral("tervalin_maximum01.png"), maximumButton(false));
    ok &= savePng(out, QStringLiteral("tervalin_maximum02.png"), maximumButton(true));
    ok &= savePng(out, QStringLiteral("tervalin_magnify01.png"), magnifyButton(false));
    ok &= savePng(out, QStringLiteral("tervalin_magnify02.png"), magnifyButton(true));
    ok &= savePng(out, QStringLiteral("about_logo.png"), logo(QStringLiteral("邮件客户端"), 225, 50));
    ok &= savePng(out, QStringLiteral("about_logo_EN.png"), logo(QStringLiteral("Mail Client"), 225, 50));
    ok &= saveGif(out, QStringLiteral("shouqu.gif"), travellingEnvelope(81, QPointF(0, 1), false));
    ok &= saveGif(out, QStringLiteral("fasong.gif"), travellingEnvelope(77, QPointF(1, -0.4), false));
    ok &= saveGif(out, QStringLiteral("jiami.gif"), travellingEnvelope(77, QPointF(0, 0), true));

    // These subfolders must exist before files are saved into them. mkpath succeeds when a folder
    // already exists, so the second pass repeats it harmlessly.
    out.mkpath(QStringLiteral("lock"));
    out.mkpath(QStringLiteral("attach"));
    out.mkpath(QStringLiteral("icon"));
    // Each folder name's index is the folderIcon kind; the first save of each pair is unselected
    // and the second is selected.
    static const char *const folders[] = {"shouxiang", "jiami", "caogao", "sent", "yishanchu"};
    for (int i = 0; i < 5; ++i) {
        ok &= savePng(out, QStringLiteral("tervalin_%101.png").arg(QLatin1String(folders[i])), folderIcon(i, false));
        ok &= savePng(out, QStringLiteral("tervalin_%102.png").arg(QLatin1String(folders[i])), folderIcon(i, true));
    }
    {
        // The default account icon is drawn inline: a light blue disc with a white envelope.
        QImage icon = canvas(32, 32);
        QPainter p(&icon);
        antialias(p);
        p.setPen(Qt::NoPen);
        p.setBrush(LightBlue);
        p.drawEllipse(QRectF(1, 1, 30, 30));
        drawEnvelope(p, QRectF(7, 10, 18, 13), Qt::white, LightBlue);
        // end() finishes painting before the image is handed to the writer; otherwise the painter
        // would stay active on icon until the block closes.
        p.end();
        ok &= saveIcoImage(out, QStringLiteral("icon/default.ico"), icon);
    }
    ok &= savePng(out, QStringLiteral("tervalin_fujian2.png"), paperclip(QColor(0x6b, 0x7a, 0x90)));
    // Portrait n and lock badge n share PortraitColors[n], except badge 0, which uses Orange
    // instead of the pale first colour.
    for (int n = 0; n < 6; ++n) {
        ok &= savePng(out, QStringLiteral("lock/pc_touxiang%1.png").arg(n), portrait(n));
        ok &= savePng(out, QStringLiteral("lock/pc_suo%1.png").arg(n), lockBadge(n == 0 ? Orange : PortraitColors[n]));
    }
    // This unnumbered badge is grey.
    ok &= savePng(out, QStringLiteral("lock/pc_suo.png"), lockBadge(QColor(0xb0, 0xb8, 0xc4)));
    // The normal and decrypted states use the open lock in different colours; the password state
    // uses the closed lock.
    ok &= savePng(out, QStringLiteral("tervalin_suo_normal.png"), smallLock(QColor(0xd0, 0xd6, 0xde), true));
    ok &= savePng(out, QStringLiteral("tervalin_suo_decrypt.png"), smallLock(QColor(0x3c, 0xa5, 0x4a), true));
    ok &= savePng(out, QStringLiteral("tervalin_suo_password.png"), smallLock(QColor(0x6b, 0x7a, 0x90), false));
    ok &= savePng(out, QStringLiteral("tervalin_kaiaccount01.png"), triangle(true));
    ok &= savePng(out, QStringLiteral("tervalin_shouaccount01.png"), triangle(false));
    // A transparent background leaves these 19x19 chevrons without a plate. The unselected one
    // points down in grey, and the selected one points up in Blue.
    ok &= savePng(out, QStringLiteral("tervalin_drop01.png"), chevron(19, 19, false, QColor(0x8a, 0x96, 0xa8), Qt::transparent));
    ok &= savePng(out, QStringLiteral("tervalin_drop02.png"), chevron(19, 19, true, Blue, Qt::transparent));
    // "down" is the button under a list shown whole: its chevron folds the
    // list up; "up" is under the folded list and points to the rest.
    ok &= savePng(out, QStringLiteral("tervalin_attach_down01.png"), chevron(160, 24, true, Blue, QColor(0xee, 0xf2, 0xf8)));
    // The two files of each pair differ only in colours: Blue on a pale plate, or grey on a white
    // plate.
    ok &= savePng(out, QStringLiteral("tervalin_attach_down02.png"), chevron(160, 24, true, QColor(0x8a, 0x96, 0xa8), Qt::white));
    ok &= savePng(out, QStringLiteral("tervalin_attach_up01.png"), chevron(160, 24, false, Blue, QColor(0xee, 0xf2, 0xf8)));
    ok &= savePng(out, QStringLiteral("tervalin_attach_up02.png"), chevron(160, 24, false, QColor(0x8a, 0x96, 0xa8), Qt::white));
    // Each extension names a file and sets its band colour. In the loop, "default" is labelled
    // FILE and "png" IMG; every other label is its own extension, upper-cased by documentIcon.
    const std::pair<const char *, QColor> documents[] = {
        {"png", QColor(0x3c, 0xa5, 0x4a)},  {"html", QColor(0xe0, 0x6a, 0x2f)}, {"mp3", QColor(0x9b, 0x59, 0xb6)},
        {"pdf", QColor(0xd9, 0x3a, 0x2f)},  {"psd", QColor(0x2f, 0x7c, 0xd6)},  {"rar", QColor(0x8e, 0x6b, 0x3e)},
        {"txt", QColor(0x6b, 0x7a, 0x90)},  {"doc", QColor(0x2d, 0x51, 0x98)},  {"xls", QColor(0x21, 0x8c, 0x4f)},
        {"ppt", QColor(0xd2, 0x5b, 0x2c)},  {"docx", QColor(0x2d, 0x51, 0x98)}, {"xlsx", QColor(0x21, 0x8c, 0x4f)},
        {"pptx", QColor(0xd2, 0x5b, 0x2c)}, {"default", QColor(0x8a, 0x96, 0xa8)}};
    for (const auto &[ext, colour] : documents) {
        const QString e = QLatin1String(ext);
        ok &= savePng(out, QStringLiteral("attach/tervalin_Details_%1.png").arg(e),
                      documentIcon(e == QLatin1String("default") ? QStringLiteral("file") : e == QLatin1String("png") ? QStringLiteral("img") : e, colour));
    }
    // The plain and _EN files hold the same 36-unit app icon; only the wordmarks below differ by
    // language.
    ok &= savePng(out, QStringLiteral("tervalin_logo1.png"), appIcon(36));
    ok &= savePng(out, QStringLiteral("tervalin_logo1_EN.png"), appIcon(36));
    ok &= savePng(out, QStringLiteral("tervalin_logo2.png"), wordmark(QStringLiteral("邮件客户端"), 150, 30));
    ok &= savePng(out, QStringLiteral("tervalin_logo2_EN.png"), wordmark(QStringLiteral("Mail Client"), 150, 30));
    ok &= savePng(out, QStringLiteral("tervalin_systemLogo.png"), appIcon(48));
    ok &= savePng(out, QStringLiteral("tervalin_tck_newmail-bj.png"), panel(324, 90, 0));
    ok &= savePng(out, QStringLiteral("tervalin_tck_gouxuan.png"), checkMark());
    ok &= savePng(out, QStringLiteral("tervalin_nomail.png"), noMailPicture());
    ok &= savePng(out, QStringLiteral("tervalin_menu01.png"), menuButton(false));
    ok &= savePng(out, QStringLiteral("tervalin_menu02.png"), menuButton(true));
    ok &= savePng(out, QStringLiteral("tervalin_search.png"), magnifier());
    // Each name's index is the toolGlyph kind, so "delete" at index 5 draws through the default
    // case.
    static const char *const tools[] = {"receive", "write", "reply", "replyall", "forward", "delete"};
    for (int i = 0; i < 6; ++i)
        ok &= savePng(out, QStringLiteral("tervalin_tool_%1.png").arg(QLatin1String(tools[i])), toolGlyph(i));
    ok &= savePng(out, QStringLiteral("tervalin_lxr_mrtx01.png"), contactPortrait(96));
    ok &= savePng(out, QStringLiteral("tervalin_view_mail.png"), viewGlyph(false));
    ok &= savePng(out, QStringLiteral("tervalin_view_contact.png"), viewGlyph(true));
    ok &= savePng(out, QStringLiteral("tervalin_tool_newcontact.png"), newContactGlyph());
    out.mkpath(QStringLiteral("writemail"));
    // Each name's index is the writeGlyph kind; "link" at index 5 takes the default case.
    static const char *const writeTools[] = {"send", "save", "attach", "picture", "screenshot", "link"};
    for (int i = 0; i < 6; ++i)
        ok &= savePng(out, QStringLiteral("writemail/tervalin_write_%1.png").arg(QLatin1String(writeTools[i])),
                      writeGlyph(i));
    out.mkpath(QStringLiteral("quickreply"));
    // Each name's index is the quickReplyIcon kind and colour; "Wait" at index 6 takes the default
    // case.
    static const char *const answers[] = {"OK", "Thanks", "Praise", "Agree", "Call", "GoodIdea", "Wait"};
    for (int i = 0; i < 7; ++i)
        ok &= savePng(out, QStringLiteral("quickreply/kshf_normal_%1.png").arg(QLatin1String(answers[i])),
                      quickReplyIcon(i));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // This must be set before QGuiApplication is built, so that the tool runs without a display;
    // fonts and QPainter still need the application object.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // At least one argument is needed, and two when the first is --icons.
    if (argc < 2 || (qstrcmp(argv[1], "--icons") == 0 && argc < 3)) {
        std::fprintf(stderr, "usage: skingen OUTPUT_DIR\n       skingen --icons THEME_DIR\n");
        return 2;
    }
    if (qstrcmp(argv[1], "--icons") == 0) {
        // The menu icon at the sizes desktops ask an icon theme for, each
        // drawn at its size rather than scaled from one picture.
        const QDir theme(QString::fromLocal8Bit(argv[2]));
        bool ok = true;
        // Each size gets its own folder in the icon theme layout; for example, 48 gives
        // 48x48/apps/mailclient.png. Scale is still 1 here, so savePng adds no @2x.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QString folder = QStringLiteral("%1x%1/apps").arg(size);
            // If mkpath fails, the && skips that size's write, and the size still counts as a
            // failure.
            ok &= theme.mkpath(folder) && savePng(theme, folder + QStringLiteral("/mailclient.png"), appIcon(size));
        }
        if (!ok)
            std::fprintf(stderr, "skingen: writing an icon failed\n");
        return ok ? 0 : 1;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates the output folder, with any missing parents, before drawSkin writes into it.
    out.mkpath(QStringLiteral("."));
    bool ok = true;
    // The first pass writes the plain files, and the second writes the @2x PNG twins. Scale is a
    // global read by canvas and the save functions, so it must be set before drawSkin draws.
    for (const qreal scale : {1.0, 2.0}) {
        Scale = scale;
        ok &= drawSkin(out);
    }
    if (!ok) {
        std::fprintf(stderr, "skingen: writing a picture failed\n");
        return 1;
    }
    return 0;
}
