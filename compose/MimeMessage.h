#pragma once

#include "compose/MimePart.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

class EmailAddress;

// An outgoing message: sender, recipients, subject and a body tree. The
// message holds plain references to its addresses and parts (the builder
// keeps them alive), except the multipart it creates for itself, which it
// owns. Bcc recipients belong to the envelope only and are never written.
class MimeMessage : public QObject
{
    Q_OBJECT

public:
    enum RecipientKind { To = 0, Cc = 1, Bcc = 2 };
    Q_ENUM(RecipientKind)

    // With createOwnContent the body root is a multipart/related of its own.
    explicit MimeMessage(bool createOwnContent = true, QObject *parent = nullptr);
    ~MimeMessage() override;

    void setSender(EmailAddress *sender) { m_sender = sender; }
    EmailAddress *sender() const { return m_sender; }

    void addRecipient(EmailAddress *address, RecipientKind kind = To);
    // Cc or Bcc; any other kind gives the To list.
    QList<EmailAddress *> recipients(RecipientKind kind = To) const;

    void setSubject(const QString &subject) { m_subject = subject; }
    QString subject() const { return m_subject; }

    // How display names and the subject are written: Base64 or
    // quoted-printable encoded words, anything else as they stand.
    void setHeaderEncoding(MimePart::TransferEncoding encoding) { m_headerEncoding = encoding; }
    MimePart::TransferEncoding headerEncoding() const { return m_headerEncoding; }

    // Replaces the body root (not taken over).
    void setContent(MimePart *content);
    MimePart *content() const { return m_content; }
    // Appended to the body root when that is a multipart; otherwise ignored.
    void addPart(MimePart *part);

    // The header block, built afresh on every call, then the body tree.
    // Date and Message-ID (RFC 5322 3.6.1, 3.6.4) are fixed on the first
    // call, so every rendering is the same message.
    virtual QString renderedText();
    QString messageId() const { return m_messageId; }

private:
    QString displayNamePiece(const EmailAddress *address) const;
    QString encodedSubject() const;
    QString addressList(const QList<EmailAddress *> &list) const;

    EmailAddress *m_sender = nullptr;
    QList<EmailAddress *> m_toList;
    QList<EmailAddress *> m_ccList;
    QList<EmailAddress *> m_bccList;
    QString m_subject;
    MimePart *m_content = nullptr;
    MimePart::TransferEncoding m_headerEncoding = MimePart::Enc8Bit;
    MimePart *m_ownContent = nullptr;
    QDateTime m_date;
    QString m_messageId;
};
