#pragma once

#include <QObject>
#include <QString>

// Folds an encoded body into lines. Base64 text is cut into lines of exactly
// lineLength characters; quoted-printable text gets soft line breaks ("="
// CR LF) so that no line exceeds lineLength - 1 characters plus the "=" and no
// "=XX" escape is split across two lines.
class MimeContentFormatter : public QObject
{
    Q_OBJECT

public:
    explicit MimeContentFormatter(int lineLength = 76, QObject *parent = nullptr);
    ~MimeContentFormatter() override;

    QString format(const QString &text, bool quotedPrintableMode = false) const;

    int lineLength() const { return m_lineLength; }
    void setLineLength(int length) { m_lineLength = length; }

private:
    int m_lineLength;
};
