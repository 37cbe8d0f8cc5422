#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The header block of a parsed message, as it was received. Values are kept
// as bytes: whatever is stored from a header is decoded once, from these
// bytes, by MailHeaderCodec.
class ComponentHeaders
{
public:
    // A header block larger than this is cut at a line end: real blocks,
    // long relay chains and signatures included, stay well below 100 KiB,
    // and a crafted block must not cost every later step its size.
    static constexpr qsizetype MaxBlockBytes = 512 * 1024;

    enum class Occurrence { First, Last };

    // The whole block up to the empty line, every line ended by CR LF.
    QString Text() const;
    // The raw value of the first header of that name (any case), unfolded
    // and trimmed; encoded words are left as they are. Empty when absent.
    QString GetHeader(const QString &name) const;
    // The same as bytes, for decoding.
    QByteArray rawValue(const QByteArray &name, Occurrence which = Occurrence::First) const;
    // The value with its folds (CR LF and the continuation line) kept,
    // trimmed.
    QByteArray foldedValue(const QByteArray &name, Occurrence which = Occurrence::First) const;
    bool isEmpty() const { return m_block.isEmpty(); }

    void clear();
    // Takes the raw block; reading stops at its first empty line.
    void setBlock(const QByteArray &block);

private:
    QByteArray m_block;             // normalised to CR LF
    mutable QString m_text;         // decoded on first use
    mutable bool m_textReady = false;
    QList<QPair<QByteArray, QByteArray>> m_fields;  // name, folded value
};
