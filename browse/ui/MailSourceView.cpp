/*
 * Shows a mail's raw bytes in a window of its own. The constructor decodes the bytes once through
 * displayText into a read-only, unwrapped, fixed-width text edit, and text() reads back exactly
 * what was shown.
 */
#include "browse/ui/MailSourceView.h"

#include "app/Language.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QVBoxLayout>

MailSourceView::MailSourceView(const QByteArray &original, const QString &subject, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("MailSourceView"));
    // With WA_DeleteOnClose, the window deletes itself when closed, so whoever opens it need not
    // keep or delete it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Language::pair("mailSource_title", "mailSourceTitle") + QStringLiteral(" - ") + subject);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("plainTextEditMailSource"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setPlainText(displayText(original));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    resize(800, 600);
}

QString MailSourceView::text() const
{
    return m_text->toPlainText();
}

QString MailSourceView::displayText(const QByteArray &original)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(original);
    if (!utf8.hasError())
        return text;
    // Reached only when the UTF-8 decoder reported an error. Latin-1 maps each byte to one
    // character, so a mail with one stray byte such as 0xE9 still shows in full, with no
    // replacement marks.
    return QString::fromLatin1(original);
}
