#pragma once

#include "retrieval/ReceiveWorkerKind.h"
#include "retrieval/ReceivedMailRecord.h"

#include <QList>
#include <QString>

class ComponentMessage;

// Turns one received message into a ReceivedMailRecord: date, sender,
// recipients, subject, body (repaired when the component could not decode
// it), saved attachments, inline pictures pointed at the saved files, and
// encrypted mail replaced by its decrypted inner message.
//
// Everything here runs on a receive worker's thread; it touches no database
// and no process-wide state beyond the "Download" folder of the working
// folder (the profile folder).
class ReceivedMessageDecoder
{
public:
    // One attachment as saved for a mail: where it went and what the mail
    // calls it, so that "cid:" references find their file.
    struct SavedAttachment
    {
        QString path;       // absolute path of the saved file
        QString name;       // the name the mail gave it
        QString contentId;  // without angle brackets; empty when none
    };

    // Fills `record` (already reset, holding mailid and, for ThreadSSL, the
    // size of the fetched text) from `message`, which the caller has parsed
    // from the fetched bytes (ParseMessage with the bytes keeps 8-bit text
    // intact). `rawText` is the fetched message as text; ThreadSSL reads the
    // sender from it when the parsed header block is unusable.
    // `attachmentRoot`, when given, replaces "Download" as the folder the
    // attachments are saved under.
    static void decodeReceivedMessage(ComponentMessage &message, const QString &rawText, ReceivedMailRecord &record,
                                      ReceiveWorkerKind kind = ReceiveWorkerKind::ThreadSSL,
                                      const QString &attachmentRoot = QString());

    // The value of the header `key` (such as "\r\nFrom:"; matched at a line
    // start, any letter case) in a header block, folded continuation lines
    // included, trimmed; the last such header wins. Empty when absent.
    static QString extractHeaderValue(const QString &block, const QString &key);
    // An address list as entries "display name<address>" (or a bare
    // address), joined with ";". Display names are unquoted and their
    // encoded words decoded; a blank before "<" is kept; a name that is
    // itself an address becomes the address's part before "@". Folds inside
    // an address are closed up.
    static QString decodeAddressList(const QString &value);
    // The still encoded subject of a header block: its first line and the
    // lines folded onto it, joined with CR LF.
    static QString extractSubjectLine(const QString &block);
    // Decodes every RFC 2047 encoded word (B and Q, any charset the system
    // knows); folds between words go, other text stays.
    static QString decodeEncodedWords(const QString &text);
    // The body of a message whose MIME structure the component left raw
    // (broken boundaries, lost headers, wrong charset labels): the HTML part
    // when there is one, else the plain text as HTML. Empty when nothing
    // usable was found.
    static QString extractMimeBody(const QString &text, ReceiveWorkerKind kind = ReceiveWorkerKind::ThreadSSL);
    // Points every <img> source that names a saved attachment ("cid:" +
    // content id, or its file name) at the saved file as a file: URL.
    // Remote sources are left alone.
    static void rewriteInlineImages(ReceivedMailRecord &record, const QList<SavedAttachment> &saved);
    // Replaces the record's body and attachments by those of the decrypted
    // inner message of an encrypted mail.
    static void decodeInnerMessage(const QString &decrypted, ReceivedMailRecord &record,
                                   QList<SavedAttachment> &saved,
                                   ReceiveWorkerKind kind = ReceiveWorkerKind::ThreadSSL,
                                   const QString &attachmentRoot = QString());

    // Evidence that a text was decoded with the wrong charset.
    static bool hasGarblingMarks(const QString &text);
    // A plain-text body as HTML: special characters escaped, line ends as
    // "<br>".
    static QString plainTextToHtml(const QString &text);
};
