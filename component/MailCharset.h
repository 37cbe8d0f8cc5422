#pragma once

#include <QByteArray>
#include <QString>

// Text encodings of mail as read and written here.
//
// Reading: the gb2312/gbk/gb18030 family is decoded as GB18030, its superset,
// because real "gb2312" mail routinely carries GBK-only characters; big5 is
// read as Big5-HKSCS for the same reason. Text without a usable label is
// UTF-8 when it is valid UTF-8, otherwise GB18030 (what a Chinese system's
// 8-bit encoding reads). Invalid byte sequences become U+FFFD, which later
// steps take as a sign of wrong decoding.
//
// Writing: gb2312 is used only when every character survives the round trip;
// otherwise UTF-8, so no character is ever lost.
class MailCharset
{
public:
    static QString decode(const QByteArray &bytes, const QByteArray &label);
    static QString decodeUnlabelled(const QByteArray &bytes);
    static bool isValidUtf8(const QByteArray &bytes);

    // The charset an outgoing text is written in, given the one asked for:
    // the asked one when the text fits it completely, else "utf-8".
    static QByteArray chooseForWriting(const QString &text, const QByteArray &wanted);
    // The bytes of text in a charset chosen by chooseForWriting.
    static QByteArray encode(const QString &text, const QByteArray &charset);
};
