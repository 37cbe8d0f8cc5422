#pragma once

#include "compose/MimePart.h"

// A text/plain body part; the text goes out as UTF-8.
class MimeText : public MimePart
{
    Q_OBJECT

public:
    explicit MimeText(const QString &text = QString(), QObject *parent = nullptr);
    ~MimeText() override;

    void setText(const QString &text) { m_text = text; }
    QString text() const { return m_text; }

    void render() override;

protected:
    QString m_text;
};
