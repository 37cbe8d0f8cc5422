#include "compose/MimeMessage.h"

#include <QRegularExpression>
#include <QUuid>

#include "compose/EmailAddress.h"
#include "compose/MimeMultiPart.h"
#include "compose/QuotedPrintable.h"

namespace {

// Outside text (a received subject quoted in a reply, say) must not end its
// header line early and smuggle in header lines of its own.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Quoted-printable text made fit for an encoded word. Space becomes "_" and
// ":" becomes "=3A"; "_" and "?" are escaped too, since a literal "_" would
// read back as a space and a "?" could end the encoded word early. Inside a
// display name the address specials are escaped as well, so that a name such
// as "Smith, John" cannot be split into two addresses by a reader.
QString encodedWordText(const QString &text, bool phrase)
{
    QString qp = QuotedPrintable::encode(text.toUtf8());
    QString out;
    out.reserve(qp.size());
    for (const QChar c : qp) {
        switch (c.unicode()) {
        case u' ':
            out += QLatin1Char('_');
            break;
        case u':':
            out += QStringLiteral("=3A");
            break;
        case u'_':
            out += QStringLiteral("=5F");
            break;
        case u'?':
            out += QStringLiteral("=3F");
            break;
        case u'(': case u')': case u'<': case u'>': case u'@': case u',':
        case u';': case u'"': case u'.': case u'[': case u']': case u'\\':
            if (phrase) {
                out += QStringLiteral("=%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0')).toUpper();
                break;
            }
            Q_FALLTHROUGH();
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

MimeMessage::MimeMessage(bool createOwnContent, QObject *parent) : QObject(parent)
{
    if (createOwnContent) {
        m_ownContent = new MimeMultiPart(MimeMultiPart::Related, this);
        m_content = m_ownContent;
    }
}

MimeMessage::~MimeMessage() = default;

void MimeMessage::addRecipient(EmailAddress *address, RecipientKind kind)
{
    if (!address)
        return;
    switch (kind) {
    case To:
        m_toList.append(address);
        break;
    case Cc:
        m_ccList.append(address);
        break;
    case Bcc:
        m_bccList.append(address);
        break;
    }
}

QList<EmailAddress *> MimeMessage::recipients(RecipientKind kind) const
{
    switch (kind) {
    case Cc:
        return m_ccList;
    case Bcc:
        return m_bccList;
    default:
        return m_toList;
    }
}

void MimeMessage::setContent(MimePart *content)
{
    m_content = content;
}

void MimeMessage::addPart(MimePart *part)
{
    if (auto *multi = qobject_cast<MimeMultiPart *>(m_content))
        multi->addPart(part);
}

QString MimeMessage::displayNamePiece(const EmailAddress *address) const
{
    const QString name = address ? address->name() : QString();
    if (name.isEmpty())
        return QString();
    switch (m_headerEncoding) {
    case MimePart::EncBase64:
        return QStringLiteral(" =?utf-8?B?") + QString::fromLatin1(name.toUtf8().toBase64())
            + QStringLiteral("?=");
    case MimePart::EncQuotedPrintable:
        return QStringLiteral(" =?utf-8?Q?") + encodedWordText(name, true) + QStringLiteral("?=");
    default:
        return QLatin1Char(' ') + oneLine(name);
    }
}

QString MimeMessage::encodedSubject() const
{
    switch (m_headerEncoding) {
    case MimePart::EncBase64:
        return QStringLiteral("=?utf-8?B?") + QString::fromLatin1(m_subject.toUtf8().toBase64())
            + QStringLiteral("?=");
    case MimePart::EncQuotedPrintable:
        return QStringLiteral("=?utf-8?Q?") + encodedWordText(m_subject, false) + QStringLiteral("?=");
    default:
        return oneLine(m_subject);
    }
}

QString MimeMessage::addressList(const QList<EmailAddress *> &list) const
{
    QString out;
    bool first = true;
    for (const EmailAddress *entry : list) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += displayNamePiece(entry) + QStringLiteral(" <") + oneLine(entry->address())
            + QLatin1Char('>');
    }
    return out;
}

QString MimeMessage::renderedText()
{
    QString text;
    text += QStringLiteral("From:") + displayNamePiece(m_sender) + QStringLiteral(" <")
        + (m_sender ? oneLine(m_sender->address()) : QString()) + QStringLiteral(">\r\n");
    text += QStringLiteral("To:") + addressList(m_toList) + QStringLiteral("\r\n");
    if (!m_ccList.isEmpty())
        text += QStringLiteral("Cc:") + addressList(m_ccList) + QStringLiteral("\r\n");
    text += QStringLiteral("Subject: ") + encodedSubject() + QStringLiteral("\r\n");
    if (!m_date.isValid()) {
        m_date = QDateTime::currentDateTime();
        // The sender's domain when it is a plain host name, so the id is
        // unique to the sender's site and stays one token.
        QString domain = m_sender ? m_sender->address().section(QLatin1Char('@'), 1).trimmed() : QString();
        static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
        if (!hostName.match(domain).hasMatch())
            domain = QStringLiteral("localhost");
        m_messageId = QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('@') + domain;
    }
    text += QStringLiteral("Date: ") + m_date.toString(Qt::RFC2822Date) + QStringLiteral("\r\n");
    text += QStringLiteral("Message-ID: <") + m_messageId + QStringLiteral(">\r\n");
    text += QStringLiteral("MIME-Version: 1.0\r\n");
    if (m_content)
        text += m_content->renderedText();
    return text;
}
