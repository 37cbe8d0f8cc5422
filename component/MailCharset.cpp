#include "component/MailCharset.h"

#include <QHash>
#include <QReadWriteLock>
#include <QStringDecoder>
#include <QTextCodec>

#include <iconv.h>

namespace {

QByteArray normalisedLabel(const QByteArray &label)
{
    QByteArray l = label.trimmed().toLower();
    if (l.size() >= 2 && (l.startsWith('"') || l.startsWith('\'')))
        l = l.mid(1, l.size() - 2).trimmed();
    return l;
}

bool isGbFamily(const QByteArray &l)
{
    return l == "gb2312" || l == "gbk" || l == "gb18030" || l == "cp936" || l == "x-gbk"
        || l == "euc-cn" || l == "gb_2312-80" || l == "csgb2312" || l == "x-euc-cn"
        || l == "windows-936" || l == "ms936" || l == "x-cp936";
}

bool isBig5Family(const QByteArray &l)
{
    return l == "big5" || l == "big-5" || l == "x-big5" || l == "cp950" || l == "big5-hkscs"
        || l == "windows-950" || l == "csbig5";
}

bool isAsciiOnly(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7f)
            return false;
    return true;
}

// Looking a codec up by name takes a global lock and compares against every
// codec's names and aliases; decoding threads ask for the same few names
// with every mail, so each name is looked up once. Codecs live as long as
// the process and convert without shared state.
QTextCodec *codec(const QByteArray &name)
{
    static QReadWriteLock lock;
    static QHash<QByteArray, QTextCodec *> known;
    {
        QReadLocker reading(&lock);
        const auto it = known.constFind(name);
        if (it != known.constEnd())
            return it.value();
    }
    QTextCodec *found = QTextCodec::codecForName(name);
    QWriteLocker writing(&lock);
    if (known.size() < 256)  // labels come from mail; unknown ones are not kept without end
        known.insert(name, found);
    return found;
}

QString decodeWith(QTextCodec *c, const QByteArray &bytes)
{
    return c ? c->toUnicode(bytes) : QString::fromUtf8(bytes);
}

QTextCodec *gb18030()
{
    static QTextCodec *const c = QTextCodec::codecForName("GB18030");
    return c;
}

QTextCodec *big5()
{
    static QTextCodec *const c = QTextCodec::codecForName("Big5-HKSCS");
    return c;
}

// iconv converts exactly what the named table holds (glibc's GB2312 is the
// 7445 characters of the standard and nothing of GBK) and fails on anything
// else instead of substituting, which is what "fits" has to mean.
QByteArray iconvConvert(const QByteArray &input, const char *to, const char *from, bool *ok)
{
    *ok = false;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QByteArray();
    QByteArray out(input.size() * 4 + 16, Qt::Uninitialized);
    char *in = const_cast<char *>(input.constData());
    size_t inLeft = size_t(input.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const bool done = r != size_t(-1) && inLeft == 0
        && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != size_t(-1);
    iconv_close(cd);
    if (!done)
        return QByteArray();
    out.truncate(out.size() - qsizetype(outLeft));
    *ok = true;
    return out;
}

// The text in the named charset, with *ok false unless every character is
// there and comes back unchanged.
QByteArray convertExactly(const QString &text, const QByteArray &label, bool *ok)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray name = label.toUpper();
    const QByteArray bytes = iconvConvert(utf8, name.constData(), "UTF-8", ok);
    if (!*ok)
        return QByteArray();
    const QByteArray back = iconvConvert(bytes, "UTF-8", name.constData(), ok);
    *ok = *ok && back == utf8;
    return *ok ? bytes : QByteArray();
}

} // namespace

bool MailCharset::isValidUtf8(const QByteArray &bytes)
{
    if (isAsciiOnly(bytes))
        return true;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

QString MailCharset::decodeUnlabelled(const QByteArray &bytes)
{
    if (isAsciiOnly(bytes))
        return QString::fromLatin1(bytes);
    // One pass: the UTF-8 reading is the result when it has no error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return text;
    return decodeWith(gb18030(), bytes);
}

QString MailCharset::decode(const QByteArray &bytes, const QByteArray &label)
{
    const QByteArray l = normalisedLabel(label);
    if (l.isEmpty() || l == "us-ascii" || l == "ascii" || l == "unknown-8bit" || l == "x-unknown"
        || l == "default")
        return decodeUnlabelled(bytes);
    if (l == "utf-8" || l == "utf8")
        return QString::fromUtf8(bytes);
    if (isGbFamily(l))
        return decodeWith(gb18030(), bytes);
    if (isBig5Family(l))
        return decodeWith(big5(), bytes);
    if (QTextCodec *c = codec(l))
        return c->toUnicode(bytes);
    return decodeUnlabelled(bytes);
}

QByteArray MailCharset::chooseForWriting(const QString &text, const QByteArray &wanted)
{
    const QByteArray l = normalisedLabel(wanted);
    if (l.isEmpty() || l == "utf-8" || l == "utf8")
        return QByteArrayLiteral("utf-8");
    bool ok = false;
    convertExactly(text, l, &ok);
    return ok ? l : QByteArrayLiteral("utf-8");
}

QByteArray MailCharset::encode(const QString &text, const QByteArray &charset)
{
    const QByteArray l = normalisedLabel(charset);
    if (l.isEmpty() || l == "utf-8" || l == "utf8")
        return text.toUtf8();
    bool ok = false;
    const QByteArray bytes = convertExactly(text, l, &ok);
    return ok ? bytes : text.toUtf8();
}
