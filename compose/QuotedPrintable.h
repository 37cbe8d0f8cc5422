#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The quoted-printable codec of the outgoing model, also used to decode
// received quoted-printable bodies. Neither side knows about line breaks:
// encode() escapes CR and LF like any other control byte, and decode()
// expects soft line breaks ("=" CR LF) to have been removed by the caller.
class QuotedPrintable : public QObject
{
    Q_OBJECT

public:
    static QString encode(const QByteArray &input);
    static QByteArray decode(const QString &input);
};
