/*
 * Sets the text/html type on a MimeText part; rendering stays MimeText's.
 */
#include "compose/MimeHtml.h"

MimeHtml::MimeHtml(const QString &html, QObject *parent) : MimeText(html, parent)
{
    m_contentType = QStringLiteral("text/html");
}

MimeHtml::~MimeHtml() = default;

void MimeHtml::render()
{
    MimeText::render();
}
