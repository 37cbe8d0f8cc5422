#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Reading and writing header text: RFC 2047 encoded words, display names,
// address lists and MIME parameters (RFC 2231 included). Everything works on
// raw header bytes, so it is tested without any message around it.
//
// Decoding is lenient where real mail is broken: adjacent encoded words of
// one charset are joined as bytes before conversion (mailers split a
// two-byte character across words), encoded words inside quotes are
// decoded, and 8-bit bytes outside words are read as UTF-8 or else GB18030.
class MailHeaderCodec
{
public:
    struct Mailbox
    {
        QString name;
        QString address;
        // How the entry was written, for texts that keep its layout: the
        // address in angle brackets, and a blank right before the "<".
        bool bracketed = false;
        bool blankBeforeBracket = false;
    };

    // An unstructured value such as a subject; folding removed.
    static QString decodeText(const QByteArray &raw);
    // A display name: quotes and escapes removed, words decoded.
    static QString decodePhrase(const QByteArray &raw);
    // Every mailbox of an address list, split at "," and ";" outside quotes,
    // angle brackets and comments; groups are flattened. Folds inside an
    // address are closed up.
    static QList<Mailbox> parseAddressList(const QByteArray &raw);
    // The value of one parameter of a Content-Type or Content-Disposition
    // value, decoded; empty when absent.
    static QString parameter(const QByteArray &raw, const QByteArray &name);

    // Header text for writing. Text that is plain printable ASCII stays as it
    // is (a phrase is quoted when it has to be); anything else becomes
    // encoded words in `charset` ('B' or 'Q' encoding) of at most 75
    // characters, never splitting a character, folded with CR LF and a
    // space. Line breaks in the text become spaces. `column` is where the
    // text starts on its line.
    static QByteArray encodeText(const QString &text, const QByteArray &charset, char encoding = 'B',
                                 int column = 0);
    static QByteArray encodePhrase(const QString &text, const QByteArray &charset, char encoding = 'B',
                                   int column = 0);
};
