/*
 * Reads a file's bytes into a base64 part named after the file, reading again on every render.
 */
#include "compose/MimeFile.h"

#include <QFile>
#include <QFileInfo>

MimeFile::MimeFile(QFile *file, QObject *parent) : MimePart(parent), m_file(file)
{
    m_contentType = QStringLiteral("application/octet-stream");
    m_encoding = EncBase64;
    if (m_file) {
        // Reparenting makes the part delete the file object together with itself.
        m_file->setParent(this);
        m_contentName = QFileInfo(m_file->fileName()).fileName();
    }
}

MimeFile::~MimeFile() = default;

void MimeFile::render()
{
    m_content.clear();
    // A file that fails to open leaves the body empty rather than keeping the previous read.
    if (m_file && m_file->open(QIODevice::ReadOnly)) {
        m_content = m_file->readAll();
        m_file->close();
    }
    MimePart::render();
}
