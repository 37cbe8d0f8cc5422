#pragma once

#include "compose/MimeFile.h"

// A file sent as an attachment ("Content-disposition: attachment").
class MimeAttachment : public MimeFile
{
    Q_OBJECT

public:
    explicit MimeAttachment(QFile *file, QObject *parent = nullptr);
    ~MimeAttachment() override;

    void render() override;
};
