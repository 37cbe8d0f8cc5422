/*
 * Reads and writes an Autocrypt header value. parse splits it at semicolons into name=value
 * attributes and accepts it only whole. format builds the header line from an address and an
 * already base64 key, folding it at 76 columns.
 */
#include "mailcrypto/AutocryptHeader.h"

#include <QList>

namespace {

bool isBase64(const QByteArray &text)
{
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
              || c == '='))
            return false;
    }
    return true;
}

} // namespace

bool AutocryptHeader::parse(const QByteArray &value, AutocryptHeader *out)
{
    *out = AutocryptHeader();
    if (value.size() > MaxValueBytes)
        return false;
    // Filled apart, so a refused value leaves nothing half read behind.
    AutocryptHeader found;
    bool haveAddr = false;
    bool haveKey = false;
    bool havePrefer = false;
    for (const QByteArray &piece : value.split(';')) {
        const QByteArray attribute = piece.trimmed();
        if (attribute.isEmpty())
            continue;
        const qsizetype eq = attribute.indexOf('=');
        // An attribute with no "=", or nothing before it, refuses the whole value rather than
        // being skipped.
        if (eq <= 0)
            return false;
        const QByteArray name = attribute.left(eq).trimmed().toLower();
        const QByteArray data = attribute.mid(eq + 1).trimmed();
        if (name == "addr") {
            if (haveAddr || data.isEmpty())
                return false;
            haveAddr = true;
            found.address = QString::fromUtf8(data).trimmed().toLower();
        } else if (name == "keydata") {
            if (haveKey)
                return false;
            // Folding leaves line ends, tabs and spaces inside keydata. simplified turns each run
            // of them into one space, and the replace then drops those spaces before the strict
            // decode.
            QByteArray compact = data.simplified();
            compact.replace(' ', QByteArray());
            if (compact.isEmpty() || !isBase64(compact))
                return false;
            const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
            // Base64 that decodes to no bytes counts as missing keydata.
            if (!decoded || decoded.decoded.isEmpty())
                return false;
            haveKey = true;
            found.keyData = decoded.decoded;
        } else if (name == "prefer-encrypt") {
            if (havePrefer)
                return false;
            havePrefer = true;
            // Any value other than "mutual" means no preference, not an error.
            found.preferEncrypt = data == "mutual";
        } else if (!name.startsWith('_')) {
            // Unknown critical attribute: the whole header is ignored.
            return false;
        }
    }
    // Checked only after every attribute, so addr and keydata may come in any order.
    if (!haveAddr || !haveKey || !found.address.contains(QLatin1Char('@')))
        return false;
    *out = found;
    return true;
}

QByteArray AutocryptHeader::format(const QString &address, const QByteArray &keyDataBase64)
{
    QByteArray line = "Autocrypt: addr=" + address.trimmed().toUtf8() + "; keydata=";
    QByteArray out;
    qsizetype column = line.size();
    out = line;
    for (qsizetype i = 0; i < keyDataBase64.size();) {
        // room is what is left of the 76 columns. A line already at or past 76, as after a long
        // address, is folded first. Each continuation line starts at column 1, after its leading
        // space.
        const qsizetype room = 76 - column;
        if (room <= 0) {
            out += "\r\n ";
            column = 1;
            continue;
        }
        const QByteArray chunk = keyDataBase64.mid(i, room);
        out += chunk;
        column += chunk.size();
        i += chunk.size();
    }
    return out;
}
