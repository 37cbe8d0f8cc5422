#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The query of one request, parsed strictly: every %XX must be two hex
// digits, the decoded bytes must be UTF-8 without control characters, a
// name may appear once, and names are short words. "+" stays "+": the
// client percent-encodes its values, and phone numbers carry a literal
// leading "+".
class RequestQuery
{
public:
    enum Problem { NoProblem, BadEncoding, DuplicateName, BadName, ControlCharacter };

    // `raw` is the query as it came on the request line, undecoded.
    bool parse(const QByteArray &raw);
    Problem problem() const { return m_problem; }
    QString problemText() const;

    bool has(const QString &name) const { return m_values.contains(name); }
    QString value(const QString &name) const { return m_values.value(name); }

    // Decodes %XX; false on a lone "%" or a non-hex digit.
    static bool percentDecode(const QByteArray &in, QByteArray *out);

private:
    QHash<QString, QString> m_values;
    Problem m_problem = NoProblem;
};
