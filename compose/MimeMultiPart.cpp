/*
 * Builds a multipart node whose type follows its kind and whose boundary is drawn at construction.
 * render() puts each child's rendered text after a delimiter line, and the base part then writes
 * the result as an 8bit body.
 */
#include "compose/MimeMultiPart.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <optional>

namespace {

// Indexed by MultiPartKind, so the order must follow the enum values 0 to 6.
const char *const kindTypes[] = {
    "multipart/mixed",   "multipart/digest", "multipart/alternative", "multipart/related",
    "multipart/report",  "multipart/signed", "multipart/encrypted",
};

// Each thread gets its own generator, made on first use from a global random seed unless
// seedBoundaryGenerator() set it. The same seed gives the same boundaries on that thread.
thread_local std::optional<QRandomGenerator> boundaryGenerator;

QRandomGenerator &threadGenerator()
{
    if (!boundaryGenerator)
        boundaryGenerator.emplace(QRandomGenerator::global()->generate());
    return *boundaryGenerator;
}

} // namespace

MimeMultiPart::MimeMultiPart(MultiPartKind kind, QObject *parent) : MimePart(parent), m_kind(kind)
{
    // A kind outside the enum falls back to multipart/mixed.
    const int index = (kind >= Mixed && kind <= Encrypted) ? int(kind) : int(Mixed);
    m_contentType = QString::fromLatin1(kindTypes[index]);
    m_encoding = Enc8Bit;
    m_boundary = boundaryFor(static_cast<quint8>(threadGenerator().generate() & 0xff));
}

MimeMultiPart::~MimeMultiPart() = default;

void MimeMultiPart::seedBoundaryGenerator(quint32 seed)
{
    boundaryGenerator.emplace(seed);
}

QString MimeMultiPart::boundaryFor(quint8 byte)
{
    // The boundary is the lowercase hex MD5 of that single byte, always 32 characters long.
    const QByteArray one(1, static_cast<char>(byte));
    return QString::fromLatin1(QCryptographicHash::hash(one, QCryptographicHash::Md5).toHex());
}

void MimeMultiPart::addPart(MimePart *part)
{
    if (part)
        m_parts.append(part);
}

void MimeMultiPart::render()
{
    QString body;
    for (MimePart *part : std::as_const(m_parts)) {
        body += QStringLiteral("--") + m_boundary + QStringLiteral("\r\n");
        // Each part is rendered again here, so changes made to it after an earlier render show up.
        part->render();
        body += part->renderedText();
    }
    body += QStringLiteral("--") + m_boundary + QStringLiteral("--\r\n");
    // The body is stored as UTF-8 so MimePart::render writes it unchanged under the 8bit encoding
    // set in the constructor.
    m_content = body.toUtf8();
    MimePart::render();
}
