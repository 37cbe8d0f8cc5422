/*
 * Declares a MimeText with type text/html, whose setHtml and html simply forward to setText and
 * text.
 */
#pragma once

#include "compose/MimeText.h"

// A text/html body part.
class MimeHtml : public MimeText
{
    Q_OBJECT

public:
    explicit MimeHtml(const QString &html = QString(), QObject *parent = nullptr);
    ~MimeHtml() override;

    void setHtml(const QString &html) { setText(html); }
    QString html() const { return text(); }

    void render() override;
};
