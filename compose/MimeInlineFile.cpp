/*
 * Marks a file part inline by adding one Content-Disposition line before each MimeFile render.
 */
#include "compose/MimeInlineFile.h"

MimeInlineFile::MimeInlineFile(QFile *file, QObject *parent) : MimeFile(file, parent)
{
}

MimeInlineFile::~MimeInlineFile() = default;

void MimeInlineFile::render()
{
    addExtraHeaderOnce(QStringLiteral("Content-Disposition: inline\r\n"));
    MimeFile::render();
}
