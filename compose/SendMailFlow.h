#pragma once

#include "app/OperationResult.h"
#include "app/ClientEnvironment.h"
#include "secure/MailKeyPair.h"

#include <QObject>
#include <QString>
#include <QStringList>

class ComponentMessage;

// Sending one written mail, plain or encrypted: the mail component composes
// the text that goes out, the SMTP session submits it with an envelope of
// the sender and every To, Cc and Bcc address, and the mail is then kept in
// sent (or in drafts when the submission failed) and its recipients are
// reported to the secure mail service. The compose window, the quick reply
// and "mailctl send" all run it and only collect fields and show outcomes.
//
// run() returns when the attempt is over. Network waits run in local event
// loops that skip user input, so windows keep painting and timers keep
// firing; a run() started from one of them while another waits is refused
// with Busy.
//
// An encrypted mail carries its text in a "<send time>.tervalin" file of
// the profile folder while the attempt lasts; the file is removed at the end
// of the attempt whatever happened, and one left by a stopped program is
// removed by the next run (a lock beside it tells a live attempt from a
// leftover).
class SendMailFlow : public QObject
{
    Q_OBJECT

public:
    // Above this the sender is asked first.
    static constexpr qint64 SizeLimit = 41943040;
    static constexpr const char *MailSendPath = "/MailServer/mailSend.action?recevers=%1";
    static constexpr const char *EncryptedSuffix = ".tervalin";

    enum Stage { Composing, FetchingKeys, Encrypting, Connecting, Submitting, Storing };
    Q_ENUM(Stage)
    enum Outcome {
        Sent,
        SizeDeclined,
        NoPassword,
        NoKey,
        KeyFailed,
        FileWriteFailed,
        CannotConnect,
        LoginFailed,
        CertificateFailed,
        SendFailed,
        Busy,
    };
    Q_ENUM(Outcome)

    struct Mail
    {
        QString sender; // the account's address as the sender box shows it
        QString to;     // address lists: entries separated by ";" or "," outside quotes

        QString cc;
        QString bcc;
        QString subject;
        // The whole body: what the writer typed followed by the quoted mail.
        // Local pictures (<img src> naming a file) go out inline when
        // pictureSources allows them.
        QString html;
        // Local pictures go out only from these files, or from inside these
        // folders, and only when they are pictures: a quoted or continued
        // mail holds a stranger's HTML, which must not get the writer's own
        // files sent. The window lists what the writer inserted and the
        // answered mail's own folder.
        QStringList pictureSources;
        // The body is the sender's own text (the command line): any local
        // picture it names goes out.
        bool anyLocalPicture = false;
        QStringList attachments;
        bool encrypt = false;
        // With encrypt: RFC 3156 OpenPGP mail instead of the written format.
        bool openPgp = false;
        // Forwarding: pictures of the forwarded mail that also stand in its
        // attachment list go out once, inline.
        bool forward = false;
        // A continued draft keeps its id: sent, it moves to sent; failed, it
        // stays as it was.
        QString draftMailId;
        // Counted in the size, beyond the body and attachments (the window's
        // quoted page).
        qint64 extraBytes = 0;
        // An answer names the mail it answers (its Message-ID, without angle
        // brackets) and that mail's own chain, so other clients thread it.
        QString inReplyTo;
        QStringList references;
    };

    // Sends under `env`: its trust and routing, the key to the stored
    // passwords, the service that hands out keys and hears of recipients.
    explicit SendMailFlow(const ClientEnvironment &env, QObject *parent = nullptr);
    ~SendMailFlow() override;

    void setTransportPolicy(const TransportPolicy &policy) { m_env.policy = policy; }
    void setTimeouts(int connectionMs, int responseMs);
    // Keys the caller already holds for the sender; without them an
    // encrypted send asks the service.
    void setKeys(const MailKeyPair &keys) { m_keys = keys; }
    // Answer to signalSizeQuestion(), given from a slot connected to it.
    void declineSize() { m_sizeDeclined = true; }

    OperationResult run(const Mail &mail);
    Outcome outcome() const { return m_outcome; }
    // The id the mail was stored under (also for a draft after a failure).
    QString mailId() const { return m_mailId; }
    // True while the recipients report to the service is still under way.
    bool isReporting() const { return m_reporting > 0; }
    // The outgoing server of the last attempt, for messages that name it.
    QString serverHost() const { return m_host; }
    // After a NoKey outcome of an OpenPGP send: the recipients that have no
    // key, pinned or in the directory.
    QStringList recipientsWithoutKey() const { return m_withoutKey; }

    // Every address of an address list: entries split at ";" or "," outside
    // quotes, comments and angle brackets (a display name may hold a comma)
    // and at line ends, each reduced to its address, empty ones dropped.
    static QStringList addressesOf(const QString &text);
    // Bytes the mail will take: body, extra bytes, attachments and the
    // local pictures the body names.
    static qint64 computeMailSize(const Mail &mail);
    // Local files named by the <img src> values of `html`.
    static QStringList localPictures(const QString &html);
    // Whether `file` may go out inline with `mail` (see pictureSources).
    static bool mayEmbed(const Mail &mail, const QString &file);
    // PNG, JPEG, GIF, BMP or WebP, by the file's first bytes.
    static bool looksLikePicture(const QString &file);
    // The file an <img src> value names, or empty when it is no local file
    // (a web address, a content id, data).
    static QString pictureFile(const QString &srcValue);
    // Adds every local picture of the mail's body that it may send to the
    // message as an inline part and points its <img src> at the part's
    // content id; the files that were added are appended to `inlineFiles`.
    static QString embedPictures(const Mail &mail, ComponentMessage *message, QStringList *inlineFiles);
    // Keeps the mail in drafts or sent under `mailId`; a draft of an IMAP
    // account is queued for the server's Drafts as well.
    static bool saveMailRecord(const Mail &mail, const QString &mailId, bool sent);
    // A draft as a whole message (no signing, no encryption), as it is kept
    // in the server's Drafts.
    static QByteArray draftMessage(const Mail &mail);
    // Removes ".tervalin" files no live attempt holds.
    static void removeLeftoverFiles();

Q_SIGNALS:
    void signalProgress(SendMailFlow::Stage stage);
    // The mail is larger than SizeLimit; call declineSize() to stop.
    void signalSizeQuestion(qint64 bytes);
    // Once per run(), last, also for refusals.
    void signalFinished(const OperationResult &result, SendMailFlow::Outcome outcome);
    // A continued draft was sent: lists showing its draft row drop it.
    void signalDeleteCurrentRecord();
    // The service answered the recipients report (or it failed); its reply
    // is not read.
    void signalReported();

private:
    OperationResult finish(Outcome outcome, const OperationResult &result);
    OperationResult attempt(const Mail &mail);
    OperationResult settle(Outcome outcome, const OperationResult &result);
    bool fetchKeys(const QString &sender);
    void reportRecipients(const QString &sender, const QString &recipients);

    ClientEnvironment m_env;
    int m_connectionTimeout = -1;
    int m_responseTimeout = -1;
    MailKeyPair m_keys;
    bool m_sizeDeclined = false;
    bool m_running = false;
    int m_reporting = 0;
    Outcome m_outcome = Sent;
    QString m_mailId;
    QString m_host;
    QStringList m_withoutKey;
};
