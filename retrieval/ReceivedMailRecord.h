#pragma once

#include <QString>

// One received mail on its way into mailInfoTable; every field but
// unsavedAttachments is stored in the column of the same name. reset() gives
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

    void reset() { *this = ReceivedMailRecord(); }
};
