#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The header block of a parsed message, as it was received.
class ComponentHeaders
{
public:
    // The whole block up to the empty line, every line ended by CR LF.
    QString Text() const { return m_text; }
    // The raw value of the first header of that name (any case), unfolded
    // and trimmed; encoded words are left as they are. Empty when absent.
    QString GetHeader(const QString &name) const;
    // The same as bytes, for decoding.
    QByteArray rawValue(const QByteArray &name) const;

    void clear();
    // Takes the raw block (without the empty line that ends it).
    void setBlock(const QByteArray &block);

private:
    QString m_text;
    QList<QPair<QByteArray, QByteArray>> m_fields;
};
