#include "service/RequestQuery.h"

#include <QStringDecoder>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Names are the fixed parameter words of the paths.
constexpr int MaxNameLength = 64;

bool goodName(const QByteArray &name)
{
    if (name.isEmpty() || name.size() > MaxNameLength)
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

} // namespace

bool RequestQuery::percentDecode(const QByteArray &in, QByteArray *out)
{
    out->clear();
    out->reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '%') {
            out->append(c);
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        const int hi = hexValue(in.at(i + 1));
        const int lo = hexValue(in.at(i + 2));
        if (hi < 0 || lo < 0)
            return false;
        out->append(char(hi * 16 + lo));
        i += 2;
    }
    return true;
}

bool RequestQuery::parse(const QByteArray &raw)
{
    m_values.clear();
    m_problem = NoProblem;
    if (raw.isEmpty())
        return true;
    for (const QByteArray &pair : raw.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray rawName = eq < 0 ? pair : pair.left(eq);
        const QByteArray rawValue = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        QByteArray name;
        QByteArray bytes;
        if (!percentDecode(rawName, &name) || !percentDecode(rawValue, &bytes)) {
            m_problem = BadEncoding;
            return false;
        }
        if (!goodName(name)) {
            m_problem = BadName;
            return false;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString value = decoder(bytes);
        if (decoder.hasError()) {
            m_problem = BadEncoding;
            return false;
        }
        for (QChar ch : value) {
            if (ch.unicode() < 0x20 || ch.unicode() == 0x7f) {
                m_problem = ControlCharacter;
                return false;
            }
        }
        const QString key = QString::fromLatin1(name);
        if (m_values.contains(key)) {
            m_problem = DuplicateName;
            return false;
        }
        m_values.insert(key, value);
    }
    return true;
}

QString RequestQuery::problemText() const
{
    switch (m_problem) {
    case NoProblem:
        return {};
    case BadEncoding:
        return QStringLiteral("the query has a malformed percent-encoding or is not UTF-8");
    case DuplicateName:
        return QStringLiteral("a parameter appears more than once");
    case BadName:
        return QStringLiteral("a parameter name is not a plain word");
    case ControlCharacter:
        return QStringLiteral("a parameter holds a control character");
    }
    return {};
}
