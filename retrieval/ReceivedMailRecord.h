#pragma once

#include <QString>
#include <QStringList>

// One received mail on its way into mailInfoTable; every field but
// unsavedAttachments and the thread ids is stored in the column of the same name. reset() gives
// the values a run starts each message with.
struct ReceivedMailRecord
{
    QString mailid;
    bool attachmark = false;
    QString sendernick;
    QString subject;
    QString date;
    QString size;
    int isencrypt = 0;
    QString receiver;
    QString cc;
    QString bcc;
    QString content;
    QString attachment;
    QString contenttype;
    QString sendercomplete;
    bool isnormalmail = true;
    bool islock = false;
    int boxtype = 0;
    QString encryptedattachname;
    QString quickreplycontent;
    // Attachments that could not be written (disk full, say): such a mail
    // is not stored, so the next run fetches it again.
    int unsavedAttachments = 0;
    // Kept beside the row (not a column of it) for answers to thread.
    QString messageId;
    QStringList references;

    void reset() { *this = ReceivedMailRecord(); }
};
