#pragma once

#include <QByteArray>
#include <QWidget>

class QPlainTextEdit;

// A mail's bytes as the server sent them, shown as plain text in a window
// of its own: never rendered, so nothing in it runs or loads. Deleted when
// closed.
class MailSourceView : public QWidget
{
    Q_OBJECT

public:
    MailSourceView(const QByteArray &original, const QString &subject, QWidget *parent = nullptr);

    QString text() const;
    // UTF-8 where the bytes are valid UTF-8, else Latin-1: every byte shows
    // as one character, none is lost.
    static QString displayText(const QByteArray &original);

private:
    QPlainTextEdit *m_text = nullptr;
};
