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

const QColor Blue(0x2d, 0x51, 0x98);
const QColor LightBlue(0x65, 0x8a, 0xd9);
const QColor Orange(0xff, 0x9c, 0x03);

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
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
    p.setPen(QPen(flap, std::max(1.0, r.width() / 24)));
    p.setBrush(body);
    p.drawRoundedRect(r, r.width() / 14, r.width() / 14);
    QPainterPath v;
    v.moveTo(r.topLeft() + QPointF(r.width() * 0.04, r.height() * 0.08));
    v.lineTo(r.center().x(), r.top() + r.height() * 0.58);
    v.lineTo(r.topRight() + QPointF(-r.width() * 0.04, r.height() * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
}

void drawLock(QPainter &p, const QRectF &r, const QColor &c)
{
    p.setPen(QPen(c, r.width() / 7, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF shackle(r.left() + r.width() * 0.22, r.top(), r.width() * 0.56, r.height() * 0.6);
    p.drawArc(shackle, 0, 180 * 16);
    p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), r.top() + r.height() * 0.45));
    p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), r.top() + r.height() * 0.45));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.42, r.width(), r.height() * 0.58), r.width() / 10, r.width() / 10);
}

QImage appIcon(int size)
{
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
    tri.moveTo(32, 5);
    tri.lineTo(60, 56);
    tri.lineTo(4, 56);
    tri.closeSubpath();
    p.setPen(QPen(QColor(0xe0, 0x8a, 0x00), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xff, 0xb3, 0x1a));
    p.drawPath(tri);
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(32, 22), QPointF(32, 38));
    p.drawPoint(QPointF(32, 48));
    return img;
}

QImage smallButton(bool hover, const std::function<void(QPainter &)> &symbol)
{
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
    return smallButton(hover, [](QPainter &p) { p.drawRect(QRectF(3, 3, 9, 8)); });
}

QImage magnifyButton(bool hover)
{
    return smallButton(hover, [](QPainter &p) {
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
    for (int i = 4; i > 0; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 12));
        p.drawRoundedRect(QRectF(4 - i, 4 - i, w - 8 + 2 * i, h - 8 + 2 * i), 6 + i, 6 + i);
    }
    QPainterPath body;
    body.addRoundedRect(QRectF(3, 3, w - 6, h - 6), 5, 5);
    p.setClipPath(body);
    p.fillRect(QRectF(3, 3, w - 6, h - 6), Qt::white);
    if (header > 0) {
        QLinearGradient g(0, 0, 0, header);
        g.setColorAt(0, Blue.lighter(115));
        g.setColorAt(1, Blue);
        p.fillRect(QRectF(3, 3, w - 6, header), g);
    }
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
    const QImage icon = appIcon(h - 4);
    p.drawImage(QPointF(2, 2), icon);
    QFont f;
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
    const int count = 12;
    for (int i = 0; i < count; ++i) {
        QImage img = canvas(size, size);
        QPainter p(&img);
        antialias(p);
        p.setPen(QPen(QColor(0xdb, 0xe2, 0xe8), size / 16.0));
        p.drawEllipse(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88));
        p.setPen(QPen(Orange, size / 16.0, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88), -i * 30 * 16, 90 * 16);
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
    QImageWriter w(dir.filePath(name), "png");
    return w.write(img);
}

bool saveIco(const QDir &dir, const QString &name)
{
    QImageWriter w(dir.filePath(name), "ico");
    return w.write(appIcon(32));
}

bool saveGif(const QDir &dir, const QString &name, const QList<QImage> &frames)
{
    QFile f(dir.filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(GifWriter::encode(frames, 8)) > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: skingen OUTPUT_DIR\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("."));

    bool ok = true;
    ok &= saveIco(out, QStringLiteral("desktop.ico"));
    ok &= saveIco(out, QStringLiteral("systemtray.ico"));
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
    if (!ok) {
        std::fprintf(stderr, "skingen: writing a picture failed\n");
        return 1;
    }
    return 0;
}
