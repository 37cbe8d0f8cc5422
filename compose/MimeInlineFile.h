#pragma once

#include "compose/MimeFile.h"

// A file shown inside the body (a picture the HTML refers to by "cid:").
class MimeInlineFile : public MimeFile
{
    Q_OBJECT

public:
    explicit MimeInlineFile(QFile *file, QObject *parent = nullptr);
    ~MimeInlineFile() override;

    void render() override;
};
