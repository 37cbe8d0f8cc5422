#pragma once

#include <QByteArray>
#include <QString>

// Where the attachments of received mail are saved: a folder per mail under
// "Download" in the working folder. File names come from the mail and are
// reduced to a safe base name; a file is never replaced, so one mail's
// attachment cannot overwrite another's and two attachments of the same
// name in one mail are both kept.
class AttachmentStore
{
public:
    static constexpr const char *DownloadFolder = "Download";
    // Longest file name written (in characters); file systems allow 255
    // bytes, and CJK names take three bytes a character in UTF-8.
    static constexpr int MaxNameLength = 80;

    // `mailId` names the mail's folder (reduced to a safe name as well),
    // under "Download" or, when given, under `root` (a mail opened from a
    // file keeps its attachments in a throw-away folder).
    explicit AttachmentStore(const QString &mailId, const QString &root = QString());

    // Writes `data` under the safe form of `name` and returns the absolute
    // path, or an empty text when the file could not be written.
    QString save(const QString &name, const QByteArray &data);

    // A name without separators, "..", control or format characters,
    // leading dots or characters that are awkward in paths; "attachment"
    // when nothing is left. Long names are shortened, keeping the suffix.
    static QString safeFileName(const QString &name);
    // The folder of a mail's attachments, relative to the working folder.
    static QString mailFolder(const QString &mailId);

private:
    QString m_folder;
};
