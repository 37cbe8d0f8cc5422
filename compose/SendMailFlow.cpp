/*
 * Turns a composed mail into a submitted SMTP message and keeps the local and IMAP copies in step
 * with the result. run() refuses overlapping sends, clears leftover encrypted files and hands over
 * to attempt(). attempt() measures and checks the mail, then builds a ComponentMessage with inline
 * pictures, attachments and the sender's Autocrypt key. It may encrypt with OpenPGP, as one copy
 * per recipient group, or with the service's key pair and a locked file, before opening an
 * SmtpSession and submitting. Every return from attempt() goes through settle(), which only
 * records the outcome; finish() then clears the running flag and emits signalFinished once.
 */
#include "compose/SendMailFlow.h"
#include "app/LogCategories.h"

#include "accounts/AccountSettingsStore.h"
#include "accounts/MailRecordTable.h"
#include "accounts/SmtpTlsMemory.h"
#include "accounts/getUserAccountInfo.h"
#include "component/ComponentMessage.h"
#include "component/MailHeaderCodec.h"
#include "compose/EmailAddress.h"
#include "compose/MimeMessage.h"
#include "compose/SmtpClient.h"
#include "compose/SmtpSession.h"
#include "imap/ImapOutbox.h"
#include "mailcrypto/FilePassphraseStore.h"
#include "mailcrypto/OpenPgpMailWriter.h"
#include "secure/KeyDirectory.h"
#include "secure/OwnKeyPublication.h"
#include "mailcrypto/OwnOpenPgpKey.h"
#include "mailcrypto/PeerKeyTable.h"
#include "secure/MailEncryption.h"
#include "secure/SecureService.h"
#include "secure/UserKeys.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <memory>

namespace {

// Capture 1 is the "<img ... src=" prefix, capture 2 the opening quote, and capture 3 the value up
// to that same quote. So src='a "b".png' keeps its inner double quotes, while unquoted src values
// never match. Dot matches line breaks, so a tag split across lines is still found.
const QRegularExpression &imgSource()
{
    static const QRegularExpression re(QStringLiteral("(<img\\b[^>]*?\\bsrc\\s*=\\s*)([\"'])(.*?)\\2"),
                                       QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

// The lock path is the given path with ".lock" appended. EncryptedFile and removeLeftoverFiles
// both derive it here, so they contend for the same lock.
QString lockPathOf(const QString &file)
{
    return file + QStringLiteral(".lock");
}

// The ".tervalin" file of one attempt: written under a lock, removed with it.
class EncryptedFile
{
public:
    // The path is the send time plus EncryptedSuffix in the current directory, which is the
    // directory removeLeftoverFiles scans. The lock is not taken until write().
    explicit EncryptedFile(const QString &sendTime)
        : m_path(QDir::current().absoluteFilePath(sendTime + QLatin1String(SendMailFlow::EncryptedSuffix)))
        , m_lock(lockPathOf(m_path))
    {
    }
    ~EncryptedFile() { remove(); }

    QString path() const { return m_path; }

    // The lock is taken without waiting on the first write and kept across later writes; a lock
    // held by another live process makes the write fail. The file is truncated and gets the text
    // plus one trailing newline.
    bool write(const QString &text)
    {
        if (!m_lock.isLocked() && !m_lock.tryLock(0))
            return false;
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return false;
        const QByteArray bytes = text.toUtf8() + '\n';
        // A short write counts as failure, which attempt() reports as FileWriteFailed.
        const bool ok = file.write(bytes) == bytes.size();
        file.close();
        return ok;
    }

    // Only a holder of the lock deletes the file, so an object whose write never got the lock
    // leaves the file alone. Calling it twice does nothing the second time, because the lock is
    // released the first time.
    void remove()
    {
        if (!m_lock.isLocked())
            return;
        QFile::remove(m_path);
        m_lock.unlock();
    }

private:
    QString m_path;
    QLockFile m_lock;
};

} // namespace

SendMailFlow::SendMailFlow(const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

SendMailFlow::~SendMailFlow() = default;

// These values take effect only when both are non-negative; see attempt().
void SendMailFlow::setTimeouts(int connectionMs, int responseMs)
{
    m_connectionTimeout = connectionMs;
    m_responseTimeout = responseMs;
}

QStringList SendMailFlow::addressesOf(const QString &text)
{
    // Fields are single lines: a line end (pasted text) ends an entry, it
    // never joins two lines into one address.
    static const QRegularExpression lineEnd(QStringLiteral("[\\r\\n]+"));
    QString list = text;
    list.replace(lineEnd, QStringLiteral(";"));
    QStringList addresses;
    for (const MailHeaderCodec::Mailbox &box : MailHeaderCodec::parseAddressList(list.toUtf8())) {
        const QString address = box.address.trimmed();
        if (!address.isEmpty())
            addresses << address;
    }
    return addresses;
}

// Returns the local path an img src names, or an empty string for a value that is not embedded.
// Those are empty values, any value containing "http" anywhere, cid:, data: and qrc: URLs, and ":"
// resource paths. "&amp;" is undone first because the value comes straight out of HTML source.
QString SendMailFlow::pictureFile(const QString &srcValue)
{
    QString value = srcValue.trimmed();
    value.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    if (value.isEmpty() || value.contains(QLatin1String("http"), Qt::CaseInsensitive)
        || value.startsWith(QLatin1String("cid:"), Qt::CaseInsensitive)
        || value.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)
        || value.startsWith(QLatin1String("qrc:"), Qt::CaseInsensitive)
        || value.startsWith(QLatin1Char(':')))
        return QString();
    if (value.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(value).toLocalFile();
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return value;
}

// Lists each matched src in document order with duplicates kept, so a picture used twice appears
// twice.
QStringList SendMailFlow::localPictures(const QString &html)
{
    QStringList files;
    auto it = imgSource().globalMatch(html);
    while (it.hasNext()) {
        const QString file = pictureFile(it.next().captured(3));
        if (!file.isEmpty())
            files << file;
    }
    return files;
}

// Compares the first 12 bytes with fixed leading signatures, among them "GIF87a", "GIF89a", "BM",
// and "RIFF" with "WEBP" at offset 8. The extension is never looked at, and an unreadable file
// counts as no picture.
bool SendMailFlow::looksLikePicture(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(12);
    return head.startsWith("\x89PNG\r\n\x1a\n") || head.startsWith("\xff\xd8\xff") || head.startsWith("GIF87a")
        || head.startsWith("GIF89a") || head.startsWith("BM")
        || (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP");
}

// Only regular files qualify, and with anyLocalPicture set any such file is embedded without
// further checks. Otherwise the file must be a listed file or lie inside a listed directory, and
// its content must pass looksLikePicture.
bool SendMailFlow::mayEmbed(const Mail &mail, const QString &file)
{
    const QFileInfo info(file);
    if (!info.isFile())
        return false;
    if (mail.anyLocalPicture)
        return true;
    // Compared by their real paths, so no link or ".." walks out.
    const QString real = info.canonicalFilePath();
    bool listed = false;
    for (const QString &source : mail.pictureSources) {
        const QFileInfo allowed(source);
        const QString root = allowed.canonicalFilePath();
        if (root.isEmpty())
            continue;
        // The added "/" keeps a listed "/home/u/pics" from admitting "/home/u/pics2/a.png".
        // Canonical paths turn "/home/u/pics/../secret.png" into "/home/u/secret.png", which fails
        // the test. A listed source that does not exist gives an empty canonical path and is
        // skipped above.
        if (allowed.isDir() ? real.startsWith(root + QLatin1Char('/')) : real == root) {
            listed = true;
            break;
        }
    }
    return listed && looksLikePicture(real);
}

// Sums raw bytes before any transfer encoding: the HTML as UTF-8, extraBytes, every attachment and
// every embeddable picture reference. A missing attachment adds nothing, and a picture referenced
// twice is counted twice.
qint64 SendMailFlow::computeMailSize(const Mail &mail)
{
    qint64 size = mail.html.toUtf8().size() + mail.extraBytes;
    for (const QString &path : mail.attachments)
        size += QFileInfo(path).size();
    for (const QString &path : localPictures(mail.html)) {
        if (mayEmbed(mail, path))
            size += QFileInfo(path).size();
    }
    return size;
}

// Copies the HTML piece by piece and replaces only the src value (capture 3) with "cid:" plus the
// id AddAttachment returns, so quotes and other attributes stay. For example <img src="a.png">
// with id "p1" becomes <img src="cid:p1">. Pictures that may not be embedded, or whose attachment
// gives no id, keep their original src. last marks the end of the text already copied.
QString SendMailFlow::embedPictures(const Mail &mail, ComponentMessage *message, QStringList *inlineFiles)
{
    const QString &html = mail.html;
    QString out;
    qsizetype last = 0;
    auto it = imgSource().globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString file = pictureFile(m.captured(3));
        if (file.isEmpty() || !mayEmbed(mail, file))
            continue;
        const QString contentId = message->AddAttachment(file, true);
        if (contentId.isEmpty())
            continue;
        out += html.mid(last, m.capturedStart(3) - last) + QStringLiteral("cid:") + contentId;
        last = m.capturedEnd(3);
        // inlineFiles lets attempt() skip a forwarded attachment that already went inline.
        if (inlineFiles)
            inlineFiles->append(file);
    }
    // Appends the tail after the last replaced value, or the whole HTML when nothing was replaced.
    out += html.mid(last);
    return out;
}

// Writes one row to the Sent or Drafts folder under mailId, and returns false only when the local
// table refuses it. A failure to queue the draft for the IMAP server is only logged.
bool SendMailFlow::saveMailRecord(const Mail &mail, const QString &mailId, bool sent)
{
    MailRecordTable::WrittenMail row;
    row.mailId = mailId;
    row.sender = mail.sender.trimmed();
    row.receiver = mail.to;
    row.cc = mail.cc;
    row.bcc = mail.bcc;
    row.subject = mail.subject;
    row.content = mail.html;
    row.attachments = mail.attachments;
    row.sizeText = MailRecordTable::formatSizeText(QString::number(computeMailSize(mail)));
    row.encrypted = mail.encrypt;
    row.folder = sent ? MailRecordTable::Sent : MailRecordTable::Drafts;
    if (!MailRecordTable::saveWrittenMail(row))
        return false;
    // An IMAP account keeps its drafts on the server too; the next sync
    // puts this one there in place of the copy saved before.
    if (!sent && !ImapOutbox::queueFor(row.sender, ImapOutbox::Role::Drafts, mailId, draftMessage(mail)))
        qCDebug(lcCompose) << "save draft: not queued for the IMAP server";
    return true;
}

// Builds the draft's message bytes with the same charset and header settings attempt() uses. It
// leaves out server credentials, picture embedding and Autocrypt, and attaches only paths that are
// existing regular files.
QByteArray SendMailFlow::draftMessage(const Mail &mail)
{
    const QString sender = mail.sender.trimmed();
    ComponentMessage message;
    message.setCharset(QStringLiteral("gb2312"));
    message.setEnableCharsetTranslation(true);
    message.setContentTransferEncoding(QStringLiteral("base64"));
    message.setEncoding(QStringLiteral("base64"));
    message.setISOEncodeHeaders(true);
    message.setFrom(sender);
    const QString senderName = AccountSettingsStore(sender).senderName().trimmed();
    message.setFromName(senderName.isEmpty() ? sender.section(QLatin1Char('@'), 0, 0).trimmed() : senderName);
    message.setInReplyTo(mail.inReplyTo);
    message.setReferences(mail.references);
    message.setSubject(mail.subject.trimmed());
    for (const QString &a : addressesOf(mail.to))
        message.AddRecipient(a);
    for (const QString &a : addressesOf(mail.cc))
        message.AddRecipientCC(a);
    for (const QString &a : addressesOf(mail.bcc))
        message.AddRecipientBCC(a);
    message.setHTMLBody(mail.html);
    for (const QString &path : mail.attachments) {
        const QString file = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (QFileInfo(file).isFile())
            message.AddAttachment(file);
    }
    return message.MailDataBytes();
}

// Deletes encrypted files that earlier attempts left in the current directory. A file whose lock
// is held by a running attempt is skipped, so concurrent sends do not remove each other's files.
void SendMailFlow::removeLeftoverFiles()
{
    const QDir here = QDir::current();
    const QStringList names =
        here.entryList({QLatin1Char('*') + QLatin1String(EncryptedSuffix)}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QString path = here.absoluteFilePath(name);
        QLockFile lock(lockPathOf(path));
        // A lock whose process is gone counts as stale and is taken over.
        if (!lock.tryLock(0))
            continue;
        QFile::remove(path);
        lock.unlock();
    }
}

// For an accepted run, this is the only place m_running is cleared and signalFinished is emitted.
// A failed result is also logged here.
OperationResult SendMailFlow::finish(Outcome outcome, const OperationResult &result)
{
    m_outcome = outcome;
    if (!result)
        qCDebug(lcCompose) << "send mail:" << result.message;
    m_running = false;
    Q_EMIT signalFinished(result, outcome);
    return result;
}

// Records the outcome for finish() without emitting anything, so attempt() can return from any
// step and run() still reports exactly once.
OperationResult SendMailFlow::settle(Outcome outcome, const OperationResult &result)
{
    m_outcome = outcome;
    return result;
}

OperationResult SendMailFlow::run(const Mail &mail)
{
    // An overlapping call is refused with Busy without touching m_running or m_outcome, so the
    // send already in progress finishes normally.
    if (m_running) {
        const OperationResult busy = OperationResult::failure(
            OperationResult::Busy, QStringLiteral("send mail"), QStringLiteral("refused: a send is still running"));
        Q_EMIT signalFinished(busy, Busy);
        return busy;
    }
    m_running = true;
    // attempt() reads this flag right after emitting signalSizeQuestion, so it starts false on
    // every run.
    m_sizeDeclined = false;
    removeLeftoverFiles();
    // The attempt's files are gone before anyone hears the outcome.
    const OperationResult result = attempt(mail);
    return finish(m_outcome, result);
}

// Cached keys are reused for the object's lifetime. Otherwise it requests the pair and blocks in a
// local event loop that ignores user input until signalUserKeysReplied arrives. The result counts
// only for a positive reply whose stored pair has a public key.
bool SendMailFlow::fetchKeys(const QString &sender)
{
    if (!m_keys.publicKeyText.isEmpty())
        return true;
    UserKeys keys(m_env);
    QEventLoop loop;
    bool granted = false;
    connect(&keys, &UserKeys::signalUserKeysReplied, &loop, [&](bool ok) {
        granted = ok;
        loop.quit();
    });
    keys.requestUserKeys(sender);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (granted)
        m_keys = UserKeys::keyPair();
    return granted && !m_keys.publicKeyText.isEmpty();
}

// Sends a fire-and-forget GET to the service's MailSendPath carrying the recipient text, and sends
// nothing without a service or recipients. m_reporting counts open requests; every finished reply,
// successful or not, emits signalReported and is deleted later.
void SendMailFlow::reportRecipients(const QString &sender, const QString &recipients)
{
    if (!m_env.hasService() || recipients.isEmpty())
        return;
    QNetworkReply *reply = SecureService::get(
        SecureService::url(m_env.serviceBaseUrl, QString::fromLatin1(MailSendPath), {recipients}), sender, this,
        m_env.policy);
    ++m_reporting;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        --m_reporting;
        Q_EMIT signalReported();
    });
}

// Each failure returns through settle() with an Outcome naming the step. Size and addresses are
// checked before the password is read, and SMTP is opened only after any encryption has succeeded.
OperationResult SendMailFlow::attempt(const Mail &mail)
{
    const QString operation = QStringLiteral("send mail from %1").arg(mail.sender.trimmed());
    // sendTime is a fresh id used for the encrypted file name and the service encryption. A
    // continued draft keeps its own id as m_mailId, so the sent record and the IMAP copies carry
    // the draft's id.
    const QString sendTime = MailRecordTable::newMailId();
    m_mailId = mail.draftMailId.isEmpty() ? sendTime : mail.draftMailId;
    // Cleared so that a failure before connecting reports no server host.
    m_host.clear();

    const qint64 size = computeMailSize(mail);
    // Above SizeLimit the user is asked. m_sizeDeclined is read right after the emit, so only an
    // answer given while the signal is delivered stops the send; otherwise the send goes on.
    if (size > SizeLimit) {
        Q_EMIT signalSizeQuestion(size);
        if (m_sizeDeclined)
            return settle(SizeDeclined, OperationResult::failure(OperationResult::Cancelled, operation,
                                                                 QStringLiteral("the mail is too big")));
    }

    Q_EMIT signalProgress(Composing);
    const QString sender = mail.sender.trimmed();
    const QStringList to = addressesOf(mail.to);
    const QStringList cc = addressesOf(mail.cc);
    const QStringList bcc = addressesOf(mail.bcc);
    // All three kinds count, so a mail with only Bcc recipients is allowed.
    if (to.isEmpty() && cc.isEmpty() && bcc.isEmpty())
        return settle(SendFailed,
                      OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no recipient")));
    // The sender is checked along with the recipients because it goes into the SMTP envelope too.
    // The first bad address stops the send and is named in the result.
    for (const QString &address : to + cc + bcc + QStringList{sender}) {
        if (!SmtpClient::isSafeEnvelopeAddress(address))
            return settle(SendFailed, OperationResult::failure(OperationResult::InvalidInput, operation,
                                                               QStringLiteral("bad address \"%1\"").arg(address)));
    }

    const AccountSettingsStore account(sender);
    const QString password = account.password(m_env.storedValueKey);
    // Without a stored password nothing is built or sent.
    if (password.isEmpty())
        return settle(NoPassword, OperationResult::failure(OperationResult::NotFound, operation,
                                                           QStringLiteral("no stored password for the account")));

    ComponentMessage message;
    // The charset, transfer encoding and header settings match draftMessage(), so a draft and its
    // sent mail are built alike.
    message.setCharset(QStringLiteral("gb2312"));
    message.setEnableCharsetTranslation(true);
    message.setContentTransferEncoding(QStringLiteral("base64"));
    message.setEncoding(QStringLiteral("base64"));
    message.setISOEncodeHeaders(true);
    message.setFrom(sender);
    // The sender name the user set for the account; without one, the
    // address's local part.
    const QString senderName = account.senderName().trimmed();
    message.setFromName(senderName.isEmpty() ? sender.section(QLatin1Char('@'), 0, 0).trimmed() : senderName);
    message.setInReplyTo(mail.inReplyTo);
    message.setReferences(mail.references);
    message.setMailServerUserName(sender);
    message.setMailServerPassWord(password);
    message.setSubject(mail.subject.trimmed());
    for (const QString &a : to)
        message.AddRecipient(a);
    for (const QString &a : cc)
        message.AddRecipientCC(a);
    for (const QString &a : bcc)
        message.AddRecipientBCC(a);

    QStringList inlineFiles;
    // Local pictures become inline parts before the attachments are added, and inlineFiles records
    // which files went inline.
    message.setHTMLBody(embedPictures(mail, &message, &inlineFiles));
    for (const QString &path : mail.attachments) {
        const QString file = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // When forwarding, an attachment that already went inline is skipped so it is not sent
        // twice. Paths are compared after the same backslash-to-slash change that pictureFile
        // makes.
        if (mail.forward && inlineFiles.contains(file))
            continue;
        message.AddAttachment(file);
    }

    // Every mail carries the sender's key (Autocrypt), so peers can answer
    // encrypted; the key is made here the first time it is needed.
    const QString accountsFolder = QDir::current().filePath(QStringLiteral("Accounts"));
    FilePassphraseStore passphrases(accountsFolder);
    OwnOpenPgpKey ownKey(accountsFolder, sender, &passphrases);
    const OperationResult ownKeyReady = ownKey.ensure();
    // If the key cannot be made, the mail goes without an Autocrypt line and the reason is only
    // logged. It stops the send only when OpenPGP encryption is asked for, below.
    const QByteArray autocrypt = ownKeyReady ? OpenPgpMailWriter::autocryptLine(ownKey) : QByteArray();
    if (!ownKeyReady)
        qCDebug(lcCompose).noquote() << "send mail:" << ownKeyReady.message;
    // A key the directory lacks (made just now, or before the account
    // enrolled) goes there, so peers find it before they have a mail from
    // this account.
    if (ownKeyReady) {
        OwnKeyPublication publication(m_env, accountsFolder);
        // A failed publication is logged and never stops the send.
        const OperationResult published = publication.publishIfDueNow(sender);
        if (!published)
            qCDebug(lcCompose).noquote() << "send mail:" << published.message;
    }
    QList<OpenPgpMailWriter::Copy> openPgpCopies;
    if (mail.encrypt && mail.openPgp) {
        Q_EMIT signalProgress(Encrypting);
        if (!ownKeyReady)
            return settle(KeyFailed, ownKeyReady);
        PeerKeyTable peers(getUserAccountInfo::openAccountDatabase(sender));
        // A recipient without a pinned key may have published one; what the
        // directory gives is pinned, a pinned key is never replaced here.
        KeyDirectory directory(m_env);
        // The lookup runs before the loop, so keys found in the directory already count as known.
        directory.learnMissing(sender, to + cc + bcc, &peers);
        m_withoutKey.clear();
        // m_withoutKey lists each recipient once if it still has no known key. The sender is left
        // out, compared case-insensitively, and peers are looked up in lower case.
        for (const QString &address : to + cc + bcc) {
            if (address.compare(sender, Qt::CaseInsensitive) != 0 && !peers.peer(address.toLower()).isKnown()
                && !m_withoutKey.contains(address))
                m_withoutKey << address;
        }
        // To and Cc share one group while Bcc is passed separately, and the input is the message
        // built above. NotFound maps to NoKey and any other failure to KeyFailed.
        const OperationResult encrypted =
            OpenPgpMailWriter::encryptCopies(message.MailDataBytes(), to + cc, bcc, ownKey, peers, &openPgpCopies);
        if (!encrypted)
            return settle(encrypted.code == OperationResult::NotFound ? NoKey : KeyFailed, encrypted);
    }

    std::unique_ptr<EncryptedFile> encryptedFile;
    // Takes the service path: the plain message is encrypted with the service's key pair and
    // written to a locked file. The mail sent in its place carries only a notice body and that
    // file.
    if (mail.encrypt && !mail.openPgp) {
        Q_EMIT signalProgress(FetchingKeys);
        if (!fetchKeys(sender))
            return settle(NoKey, OperationResult::failure(OperationResult::NotFound, operation,
                                                          QStringLiteral("no key pair from the secure mail service")));
        Q_EMIT signalProgress(Encrypting);
        QString encrypted;
        // MailData() is read here, before the body and attachments are replaced, so the encrypted
        // text holds the real mail.
        if (!MailEncryption::encryptMailText(message.MailData(), sendTime, sender, to.join(QLatin1Char(';')),
                                             cc.join(QLatin1Char(';')), m_keys,
                                             &encrypted))
            return settle(KeyFailed, OperationResult::failure(OperationResult::InvalidInput, operation,
                                                              QStringLiteral("the key pair did not encrypt")));
        // The object lives until attempt() returns. Its destructor then removes the file if this
        // object holds the lock, and a successful send removes it earlier.
        encryptedFile = std::make_unique<EncryptedFile>(sendTime);
        if (!encryptedFile->write(encrypted))
            return settle(FileWriteFailed, OperationResult::failure(OperationResult::StorageFailed, operation,
                                                                    QStringLiteral("cannot write \"%1\"")
                                                                        .arg(encryptedFile->path())));
        message.setHTMLBody(MailEncryption::noticeHtml(sendTime, false, m_env.serviceBaseUrl));
        // Earlier attachments are cleared, so the encrypted file is the only one added here.
        message.ClearAttachments();
        message.AddAttachment(encryptedFile->path());
    }

    // The envelope: every To, Cc and Bcc address, without display names.
    MimeMessage envelope;
    EmailAddress from(sender);
    envelope.setSender(&from);
    // holders owns the recipient objects for as long as envelope uses them, since envelope keeps
    // plain pointers. from lives on the stack for the same reason.
    std::vector<std::unique_ptr<EmailAddress>> holders;
    auto add = [&](const QStringList &list, MimeMessage::RecipientKind kind) {
        for (const QString &a : list) {
            holders.push_back(std::make_unique<EmailAddress>(a));
            envelope.addRecipient(holders.back().get(), kind);
        }
    };
    add(to, MimeMessage::To);
    add(cc, MimeMessage::Cc);
    add(bcc, MimeMessage::Bcc);
    envelope.setSubject(mail.subject.trimmed());
    // The text is read after any service encryption changed the message. The Autocrypt line goes
    // first so it stands among the header lines.
    QString text = message.MailData();
    if (!autocrypt.isEmpty())
        text.prepend(QString::fromLatin1(autocrypt + "\r\n"));

    Q_EMIT signalProgress(Connecting);
    const QString host = account.sendServer();
    m_host = host;
    const quint16 port = account.sendPort();
    SmtpSession session(host, sender, password);
    session.setTransportPolicy(m_env.policy);
    // A port of 0 means none is set and falls back to SmtpSession::DefaultPlainPort.
    session.setAccountSettings(port ? port : SmtpSession::DefaultPlainPort, account.sendTls());
    // Custom timeouts apply only when both were set non-negative through setTimeouts(); otherwise
    // the session keeps its own.
    if (m_connectionTimeout >= 0 && m_responseTimeout >= 0)
        session.setTimeouts(m_connectionTimeout, m_responseTimeout);
    // A port that offered STARTTLS once never gets the password without it.
    QSqlDatabase accountDb = getUserAccountInfo::openAccountDatabase(sender);
    session.setStartTlsOfferedBefore(SmtpTlsMemory::startTlsPorts(accountDb, host));
    const SmtpSession::Outcome opened = session.open();
    // What the server offered is stored whatever open() returned, so a failed login still records
    // a STARTTLS offer for next time.
    SmtpTlsMemory::remember(accountDb, host, session.startTlsOfferedPorts());
    // Each session outcome maps to the flow outcome of the same name, and the session's own result
    // is passed on.
    switch (opened) {
    case SmtpSession::LoggedIn:
        break;
    case SmtpSession::LoginFailed:
        return settle(LoginFailed, session.result());
    case SmtpSession::CertificateFailed:
        return settle(CertificateFailed, session.result());
    case SmtpSession::Busy:
        return settle(Busy, session.result());
    case SmtpSession::CannotConnect:
        return settle(CannotConnect, session.result());
    }

    Q_EMIT signalProgress(Submitting);
    OperationResult submitted;
    if (openPgpCopies.isEmpty()) {
        // Plain and service-encrypted mails go out once, with the envelope built above.
        submitted = session.send(envelope, text);
    } else {
        // Each copy has its own envelope: a Bcc recipient's copy goes to
        // that recipient alone.
        for (const OpenPgpMailWriter::Copy &copy : openPgpCopies) {
            // The last argument is true only for the final copy. The first copy that fails stops
            // the loop, and copies sent before it stay sent.
            submitted = session.send(sender, copy.recipients,
                                     QString::fromLatin1(OpenPgpMailWriter::withHeaderLine(copy.text, autocrypt)),
                                     &copy == &openPgpCopies.constLast());
            if (!submitted)
                break;
        }
    }
    Q_EMIT signalProgress(Storing);
    // A new mail that could not be sent is kept as a draft under m_mailId.
    if (!submitted) {
        // A continued draft is still in drafts as it was.
        if (mail.draftMailId.isEmpty())
            saveMailRecord(mail, m_mailId, false);
        return settle(SendFailed, submitted);
    }
    // After a successful submission the encrypted file is no longer needed and is removed at once.
    if (encryptedFile)
        encryptedFile->remove();
    // A storing failure after a successful send is only logged; the outcome stays Sent.
    if (!saveMailRecord(mail, m_mailId, true))
        qCDebug(lcCompose) << "send mail: the sent mail was not stored";
    // An IMAP account's server keeps the sent mail (and drops the draft it
    // was) with the next sync: sending never waits for the IMAP server.
    if (!mail.draftMailId.isEmpty()
        && !ImapOutbox::queueFor(sender, ImapOutbox::Role::Drafts, mail.draftMailId, QByteArray()))
        qCDebug(lcCompose) << "send mail: the draft's removal was not queued for the IMAP server";
    // The server's Sent copy is the text that was submitted: the plain text, or for OpenPGP the
    // first copy with its Autocrypt line.
    if (!ImapOutbox::queueFor(sender, ImapOutbox::Role::Sent, m_mailId,
                              openPgpCopies.isEmpty() ? text.toUtf8()
                                                      : OpenPgpMailWriter::withHeaderLine(openPgpCopies.first().text, autocrypt)))
        qCDebug(lcCompose) << "send mail: the sent mail was not queued for the IMAP server";
    // Takes the recipient text from the message and turns ";" into "," for the report.
    QString recipients = message.RecipientsString().trimmed();
    recipients.replace(QLatin1Char(';'), QLatin1Char(','));
    reportRecipients(sender, recipients);
    // Asks for the continued draft's local record to be deleted.
    if (!mail.draftMailId.isEmpty())
        Q_EMIT signalDeleteCurrentRecord();
    return settle(Sent, OperationResult::success());
}
