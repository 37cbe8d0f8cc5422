/*
 * Makes a text/plain, utf-8, 8bit part whose body is encoded again from the stored text at each
 * render.
 */
#include "compose/MimeText.h"

MimeText::MimeText(const QString &text, QObject *parent) : MimePart(parent), m_text(text)
{
    m_contentType = QStringLiteral("text/plain");
    m_charset = QStringLiteral("utf-8");
    m_encoding = Enc8Bit;
}

MimeText::~MimeText() = default;

void MimeText::render()
{
    m_content = m_text.toUtf8();
    MimePart::render();
}
