#pragma once

#include "compose/MimePart.h"

class QFile;

// A part whose bytes come from a file, read when the part is rendered. The
// part owns the file object; a file that cannot be opened gives an empty body.
class MimeFile : public MimePart
{
    Q_OBJECT

public:
    explicit MimeFile(QFile *file, QObject *parent = nullptr);
    ~MimeFile() override;

    QFile *file() const { return m_file; }

    void render() override;

protected:
    QFile *m_file;
};
