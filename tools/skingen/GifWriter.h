#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

// Writes an animated GIF89a (looping) from ARGB frames: a fixed 252-colour
// cube palette plus one transparent index, LZW-compressed.
class GifWriter
{
public:
    static QByteArray encode(const QList<QImage> &frames, int delayCentiseconds);
};
