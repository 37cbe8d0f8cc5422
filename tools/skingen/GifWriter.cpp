/*
 * Encodes a list of images as a looping animated GIF89a. Each frame is converted to ARGB32 and
 * mapped pixel by pixel to a fixed 6x7x6 colour cube padded to 256 entries; pixels under half
 * alpha go to index 255. The index stream is LZW-compressed through BitWriter and split into
 * sub-blocks of at most 255 bytes. Every frame uses the first frame's size, the same delay and the
 * one global palette.
 */
#include "GifWriter.h"

#include <unordered_map>
#include <vector>

namespace {

constexpr int Transparent = 255;

// 6 red x 7 green x 6 blue levels.
int paletteIndex(QRgb c)
{
    // Each channel is rounded to its nearest level. For example, red 255 gives (1275+127)/255 = 5
    // and green 128 gives (768+127)/255 = 3. The highest index is (5*7+6)*6+5 = 251, so no cube
    // colour reaches the transparent 255.
    const int r = (qRed(c) * 5 + 127) / 255;
    const int g = (qGreen(c) * 6 + 127) / 255;
    const int b = (qBlue(c) * 5 + 127) / 255;
    return (r * 7 + g) * 6 + b;
}

QByteArray palette()
{
    QByteArray p;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b) {
                p.append(char(r * 255 / 5));
                p.append(char(g * 255 / 6));
                p.append(char(b * 255 / 5));
            }
    // The 252 cube colours fill 756 bytes, and zeros pad the table to the 256 entries that the
    // header's 0xf7 flag declares.
    while (p.size() < 256 * 3)
        p.append('\0');
    return p;
}

class BitWriter
{
public:
    void write(int code, int size)
    {
        // Codes are packed least-significant bit first. Whole bytes are flushed at once, so fewer
        // than 8 bits stay in the accumulator between calls.
        m_acc |= quint32(code) << m_bits;
        m_bits += size;
        while (m_bits >= 8) {
            m_bytes.append(char(m_acc & 0xff));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    QByteArray finish()
    {
        if (m_bits > 0)
            m_bytes.append(char(m_acc & 0xff));
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    quint32 m_acc = 0;
    int m_bits = 0;
};

QByteArray lzw(const std::vector<quint8> &pixels, int minCodeSize)
{
    const int clearCode = 1 << minCodeSize;
    int codeSize = minCodeSize + 1;
    int maxCode = clearCode + 1;
    std::unordered_map<quint32, int> table;
    BitWriter out;
    out.write(clearCode, codeSize);
    // current holds the code of the longest prefix matched so far. A table key joins that code
    // with the next pixel byte, and each miss emits current and starts a new prefix at the pixel.
    int current = pixels.empty() ? 0 : pixels[0];
    for (size_t i = 1; i < pixels.size(); ++i) {
        const quint32 key = (quint32(current) << 8) | pixels[i];
        auto found = table.find(key);
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        out.write(current, codeSize);
        table[key] = ++maxCode;
        // The width grows once the next code no longer fits, up to the 12-bit limit. At code 4095
        // a clear code empties the table and resets the width.
        if (maxCode >= (1 << codeSize) && codeSize < 12)
            ++codeSize;
        if (maxCode == 4095) {
            out.write(clearCode, codeSize);
            table.clear();
            codeSize = minCodeSize + 1;
            maxCode = clearCode + 1;
        }
        current = pixels[i];
    }
    out.write(current, codeSize);
    // clearCode + 1 is the end-of-information code. finish() then flushes any partial last byte.
    out.write(clearCode + 1, codeSize);
    return out.finish();
}

void appendShort(QByteArray &b, int v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

} // namespace

QByteArray GifWriter::encode(const QList<QImage> &frames, int delayCentiseconds)
{
    QByteArray gif("GIF89a");
    // With no frames, a 1x1 screen is written and only the header, palette, loop block and trailer
    // follow.
    const QSize size = frames.isEmpty() ? QSize(1, 1) : frames.first().size();
    appendShort(gif, size.width());
    appendShort(gif, size.height());
    gif.append(char(0xf7)); // global table of 256 entries, 8 bits
    gif.append('\0');
    gif.append('\0');
    gif.append(palette());
    // Loop forever.
    gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    appendShort(gif, 0);
    gif.append('\0');
    for (const QImage &frameIn : frames) {
        const QImage frame = frameIn.convertToFormat(QImage::Format_ARGB32);
        gif.append("\x21\xf9\x04", 3);
        // The delay is written into every frame's control block, and index 255 is declared
        // transparent.
        gif.append(char(0x09)); // restore to background, transparency on
        appendShort(gif, delayCentiseconds);
        gif.append(char(Transparent));
        gif.append('\0');
        gif.append(char(0x2c));
        appendShort(gif, 0);
        appendShort(gif, 0);
        appendShort(gif, size.width());
        appendShort(gif, size.height());
        gif.append('\0');
        std::vector<quint8> pixels;
        pixels.reserve(size_t(size.width()) * size.height());
        for (int y = 0; y < size.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
            for (int x = 0; x < size.width(); ++x)
                pixels.push_back(qAlpha(line[x]) < 128 ? Transparent : quint8(paletteIndex(line[x])));
        }
        // This is the LZW minimum code size, 8, matching the 8-bit palette indices passed to lzw.
        gif.append(char(8));
        const QByteArray data = lzw(pixels, 8);
        for (int pos = 0; pos < data.size(); pos += 255) {
            const QByteArray chunk = data.mid(pos, 255);
            gif.append(char(chunk.size()));
            gif.append(chunk);
        }
        gif.append('\0');
    }
    gif.append(char(0x3b));
    return gif;
}
