#include "compose/MimeAttachment.h"

MimeAttachment::MimeAttachment(QFile *file, QObject *parent) : MimeFile(file, parent)
{
}

MimeAttachment::~MimeAttachment() = default;

void MimeAttachment::render()
{
    // The lower-case "d" is how this header has always been written here.
    addExtraHeaderOnce(QStringLiteral("Content-disposition: attachment\r\n"));
    MimeFile::render();
}
