#pragma once

#include <QByteArray>
#include <QFile>
#include <QSqlDatabase>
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

    // Files written for mails whose rows are not committed yet. Before a
    // file is created its path is appended to the journal (with the mail's
    // id); once the rows are committed the journal is emptied. A run that
    // dies in between leaves the paths behind, and the next run's sweep()
    // removes every listed file whose mail has no row: a crash leaves no
    // file that nothing refers to.
    class Journal
    {
    public:
        explicit Journal(const QString &path);
        QString path() const { return m_file.fileName(); }
        // Written straight through: a killed process loses no line.
        bool note(const QString &mailId, const QString &filePath);
        // Gives back a noted name whose file could not be made ours.
        void release(const QString &filePath);
        // The mails listed are all committed (or their files removed).
        void clear();
        // Removes the listed files of mails without a row in `db`'s
        // mailInfoTable, then empties the journal. Returns the count removed.
        int sweep(QSqlDatabase db);

    private:
        QFile m_file;
    };

    // While a scope is alive, save() on this thread notes each file in its
    // journal first.
    class JournalScope
    {
    public:
        explicit JournalScope(Journal *journal);
        ~JournalScope();
        JournalScope(const JournalScope &) = delete;
        JournalScope &operator=(const JournalScope &) = delete;

    private:
        Journal *m_previous;
    };

private:
    QString m_folder;
    QString m_mailId;
};
