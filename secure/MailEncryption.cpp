/*
 * Builds and reads the encrypted-mail text described in the header. Encryption derives a nonce
 * from the send time and a wrapping key from the canonical address text plus the nonce, and
 * DES-wraps the sender's public key with that wrapping key. It then seals a fresh random mail key
 * with the sender's RSA private key and DES-encrypts the body with the mail key. Decryption
 * reverses these steps, taking the sender's public key from part 1, so both sides must use the
 * same send time and address texts. The local 8-bit helpers fix the byte form of the texts fed to
 * DES.
 */
#include "secure/MailEncryption.h"
#include "app/LogCategories.h"

#include "app/Language.h"
#include "secure/DesCipher.h"
#include "secure/FormatErrorRelay.h"
#include "secure/mailRSA.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRandomGenerator>
#include <QStringList>
#include <QTextCodec>
#include <QUrl>
#include <QVariant>

#include <algorithm>

namespace {

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// A fresh mail key: 16 hex characters, as peers expect. The value comes from
// the system's secure generator, so one mail's key says nothing about the
// next one's.
QString newMailKey()
{
    // 64 random bits become decimal text, which is hashed, and the first 16 of the 32 hex digits
    // are kept.
    const QString value = QString::number(QRandomGenerator::system()->generate64());
    return md5Hex(value.toLatin1()).left(16);
}

QString failed()
{
    return QString::fromLatin1(MailEncryption::DecryptFailed);
}

bool isUtf8Codec(const QTextCodec *codec)
{
    return codec && codec->mibEnum() == 106;
}

} // namespace

QString MailEncryption::md5MiddleHex(const QString &text)
{
    // Of the 32 hex digits, the 16 starting at index 8 are kept; characters outside Latin-1 become
    // '?' under toLatin1.
    return md5Hex(text.toLatin1()).mid(8, 16);
}

QString MailEncryption::canonicalAddressText(const QString &text, bool cutLineEnds)
{
    if (!text.contains(QLatin1Char(';')))
        return text;
    QStringList entries;
    // Empty parts are kept, so an empty Cc gives an empty entry that adds nothing when joined.
    // Example: "Ann <a@x>;b@y;b@y" gives a@x, b@y, b@y, then a@x, b@y once the repeat is dropped,
    // joined as "a@xb@y".
    for (QString entry : text.split(QLatin1Char(';'), Qt::KeepEmptyParts)) {
        const qsizetype open = entry.indexOf(QLatin1Char('<'));
        if (open >= 0) {
            const qsizetype next = entry.indexOf(QLatin1Char('<'), open + 1);
            // Text from a second '<' on is cut off, so only the first bracketed part remains.
            entry = next < 0 ? entry.mid(open + 1) : entry.mid(open + 1, next - open - 1);
        }
        const qsizetype close = entry.indexOf(QLatin1Char('>'));
        if (close >= 0)
            entry = entry.left(close);
        if (cutLineEnds) {
            const qsizetype lineEnd = entry.indexOf(QLatin1String("\r\n"));
            if (lineEnd >= 0)
                entry = entry.left(lineEnd);
        }
        if (!entries.contains(entry))
            entries.append(entry);
    }
    // Plain code-unit order, independent of locale and case.
    std::sort(entries.begin(), entries.end());
    return entries.join(QString());
}

QByteArray MailEncryption::toLocal8Bit(const QString &text)
{
    const QTextCodec *codec = QTextCodec::codecForLocale();
    return codec ? codec->fromUnicode(text) : text.toUtf8();
}

QString MailEncryption::fromLocal8Bit(const QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    if (!codec)
        codec = QTextCodec::codecForMib(106);
    // Under UTF-8 the strict decode counts invalid bytes. Any such byte, or an incomplete sequence
    // at the end, switches to GB18030 when that codec exists.
    if (isUtf8Codec(codec)) {
        QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
        const QString text = codec->toUnicode(bytes.constData(), int(bytes.size()), &state);
        if (state.invalidChars == 0 && state.remainingChars == 0)
            return text;
        if (QTextCodec *gb = QTextCodec::codecForName("GB18030"))
            return gb->toUnicode(bytes);
    }
    return codec->toUnicode(bytes);
}

bool MailEncryption::encryptMailText(const QString &plain, const QString &sendTime, const QString &sender,
                                     const QString &to, const QString &cc, const MailKeyPair &keys,
                                     QString *encrypted)
{
    const QString nonce = md5MiddleHex(sendTime);
    // The joined text always contains ';' here, so it is always canonicalized.
    const QString addresses = canonicalAddressText(sender + QLatin1Char(';') + to + QLatin1Char(';') + cc, false);
    const QString wrappingKey = md5MiddleHex(addresses + nonce);

    const QString part1 = QString::fromLatin1(
        desEncrypt(keys.publicKeyText.toUtf8(), toLocal8Bit(wrappingKey)).toBase64());

    const QString mailKey = newMailKey();
    mailRSA rsa;
    rsa.loadPrivateKey(keys.privateKeyText);
    const QByteArray keyBytes = mailKey.toLatin1();
    QByteArray sealed;
    // A result of -1 from the RSA step ends the call, with encrypted left untouched.
    if (rsa.privateEncrypt(reinterpret_cast<const unsigned char *>(keyBytes.constData()), int(keyBytes.size()),
                           &sealed) == -1)
        return false;
    const QString part2 = QString::fromLatin1(sealed.toBase64());

    // Example: a part 1 of 44 and a part 2 of 172 characters give "45a171x" after the 16-character
    // nonce, and nine '5's fill the header to 32 characters. The reader subtracts and adds the 1
    // again.
    QString header = nonce + QString::number(part1.size() + 1) + QLatin1Char('a')
        + QString::number(part2.size() - 1) + QLatin1Char('x');
    if (header.size() > HeaderLength) {
        // Only keys larger than the format carries get here, and those do
        // not load; a header that does not fit would be unreadable.
        qCDebug(lcSecure) << "encrypted mail header too long:" << header.size();
        return false;
    }
    header += QString(HeaderLength - header.size(), QLatin1Char('5'));

    // The mail key's 16 hex characters serve directly as the DES key bytes.
    const QString part3 = QString::fromLatin1(desEncrypt(toLocal8Bit(plain), toLocal8Bit(mailKey)).toBase64());
    *encrypted = header + part1 + part2 + part3;
    return true;
}

QString MailEncryption::decryptMailBody(const QString &text, const QString &senderComplete,
                                       const QString &receiver, const QString &cc)
{
    if (text.size() < HeaderLength) {
        // instance() is null only before a QCoreApplication exists, and then the error is only
        // logged.
        if (FormatErrorRelay *relay = FormatErrorRelay::instance())
            Q_EMIT relay->signalFormatError();
        else
            qCDebug(lcSecure) << "encrypted mail format error";
        return QString();
    }
    const QString nonce = text.left(NonceLength);
    const QString lengths = text.mid(NonceLength, HeaderLength - NonceLength);
    const qsizetype a = lengths.indexOf(QLatin1Char('a'));
    // 'x' is searched for only after 'a', so the '5' padding after it is never parsed.
    const qsizetype x = a < 0 ? -1 : lengths.indexOf(QLatin1Char('x'), a + 1);
    bool ok1 = false;
    bool ok2 = false;
    const qsizetype len1 = a < 0 ? -1 : lengths.left(a).toLongLong(&ok1) - 1;
    const qsizetype len2 = x < 0 ? -1 : lengths.mid(a + 1, x - a - 1).toLongLong(&ok2) + 1;
    // Both numbers must parse and be non-negative, and parts 1 and 2 must fit in the text after
    // the header. Part 3 takes whatever remains and may be empty.
    if (!ok1 || !ok2 || len1 < 0 || len2 < 0 || len1 + len2 > text.size() - HeaderLength) {
        qCDebug(lcSecure) << "encrypted mail header damaged";
        qCDebug(lcSecure) << DecryptFailed;
        return failed();
    }
    const QString part1 = text.mid(HeaderLength, len1);
    const QString part2 = text.mid(HeaderLength + len1, len2);
    const QString part3 = text.mid(HeaderLength + len1 + len2);

    const QString addresses = canonicalAddressText(
        senderComplete.trimmed() + QLatin1Char(';') + receiver + QLatin1Char(';') + cc,
        true);
    const QString wrappingKey = md5MiddleHex(addresses + nonce);
    const QString senderPublicKey
        = fromLocal8Bit(desDecrypt(QByteArray::fromBase64(part1.toLatin1()), toLocal8Bit(wrappingKey)));

    // The format's blocks fit 128 bytes; anything longer is not one of ours
    // and must not overrun the reader's block buffer.
    const QByteArray sealed = QByteArray::fromBase64(part2.toLatin1());
    if (sealed.size() > mailRSA::MaxBlockSize) {
        qCDebug(lcSecure) << "sealed mail key longer than" << mailRSA::MaxBlockSize << "bytes:" << sealed.size();
        qCDebug(lcSecure) << DecryptFailed;
        return failed();
    }
    // The size check above guarantees the copy fits. Bytes after the sealed key stay zero, and
    // only sealed.size() is passed as the length.
    QByteArray block(mailRSA::MaxBlockSize + 1, '\0');
    std::copy(sealed.cbegin(), sealed.cend(), block.begin());

    mailRSA rsa;
    rsa.loadPublicKey(senderPublicKey);
    QByteArray opened;
    if (rsa.publicDecrypt(reinterpret_cast<const unsigned char *>(block.constData()), int(sealed.size()), &opened)
        == -1) {
        qCDebug(lcSecure) << DecryptFailed;
        return failed();
    }
    const qsizetype zero = opened.indexOf('\0');
    // The opened key is cut at its first NUL byte before use.
    const QString mailKey = QString::fromUtf8(zero < 0 ? opened : opened.left(zero));
    return fromLocal8Bit(desDecrypt(QByteArray::fromBase64(part3.toLatin1()), mailKey.toUtf8()));
}

QString MailEncryption::noticeHtml(const QString &sendTime, bool outerMessage, const QString &serviceBaseUrl)
{
    // The send time is percent-encoded before it fills the uid parameter of NoticePath.
    QString html = Language::pair("writeMail_content_tip", "writeMailContentTip") + QStringLiteral("<a href=")
        + serviceBaseUrl
        + QString::fromLatin1(NoticePath).arg(QString::fromLatin1(QUrl::toPercentEncoding(sendTime)))
        + QLatin1Char('>') + Language::pair("writeMail_content_decodeOnline", "writeMailContentDecodeOnline")
        + QStringLiteral("</a>");
    if (outerMessage)
        html += Language::pair("writeMail_content_period", "writeMailContentPeriod");
    return html;
}
