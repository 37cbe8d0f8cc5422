#pragma once

#include <QByteArray>
#include <QList>

// Just enough MIME to take an OpenPGP mail apart and put one together,
// on raw bytes: the signed part of a multipart/signed mail must stay byte
// for byte what the signer signed, which a full parser's rebuilt text is not.
class MimeEntity
{
public:
    // A multipart/encrypted or /signed mail has two parts; more than this
    // many is not one and is not read further.
    static constexpr int MaxParts = 8;

    QByteArray headerBlock; // header lines as they stand, ending in a line end
    QByteArray body;

    // Splits at the first empty line; a text without one is all header.
    static MimeEntity split(const QByteArray &raw);
    // The unfolded value of the first header `name` (any letter case),
    // trimmed; empty when absent.
    QByteArray header(const QByteArray &name) const;
    // Every value of header `name`, unfolded.
    QList<QByteArray> headers(const QByteArray &name) const;
    // The media type of Content-Type in lower case ("text/plain" when absent).
    QByteArray mediaType() const;
    // A parameter of a header value (quoted or not); empty when absent.
    static QByteArray parameter(const QByteArray &value, const QByteArray &name);
    // The parts between the boundary lines, each without the line end that
    // belongs to the next boundary; empty when the boundary never closes
    // or there are more than MaxParts.
    static QList<QByteArray> parts(const QByteArray &body, const QByteArray &boundary);
    // The header block without the headers named in `names` (lower case),
    // folded lines included.
    static QByteArray withoutHeaders(const QByteArray &headerBlock, const QList<QByteArray> &names);
    // Every line ending made CR LF (what a signature is computed over).
    static QByteArray canonicalLineEnds(const QByteArray &text);
    // The address of a From value ("Name <a@b>" or "a@b"), lower case.
    static QString addressOf(const QByteArray &fromValue);
};
