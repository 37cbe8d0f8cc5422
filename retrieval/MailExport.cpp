/*
 * Exports an account's mails as one mbox file or as a folder of numbered .eml files. prepare()
 * checks the account, opens a database connection of its own, fills the id list from the folder
 * when none was given, and opens the target. start() runs step() in event-loop slices, while run()
 * calls it in a loop. Each step() writes mails for about 50 ms, using the kept original bytes or a
 * message rebuilt from the row. finish() ends the export once and discards the mbox on failure or
 * cancel.
 */
#include "retrieval/MailExport.h"

#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/MailOriginalStore.h"
#include "retrieval/MboxWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

namespace {

// A slice takes no new mail after this long, but finishes the one in hand, so it can run over.
constexpr int SliceMilliseconds = 50;

// Printable ASCII passes unchanged. Anything else, tabs included, turns the whole text into one
// UTF-8 base64 encoded-word; empty text gives an empty result.
QByteArray encodedWord(const QString &text)
{
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii)
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// "name<a@b>;c@d" as stored, to a header's address list.
QByteArray addressList(const QString &stored)
{
    // Example: "Ann Lee<a@b>;c@d" gives "Ann Lee <a@b>, c@d". An entry starting with '<' has no
    // display name and is copied as it is.
    QList<QByteArray> out;
    for (const QString &entry : stored.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString trimmed = entry.trimmed();
        const qsizetype open = trimmed.indexOf(QLatin1Char('<'));
        if (open > 0) {
            out << encodedWord(trimmed.left(open).trimmed()) + " " + trimmed.mid(open).toUtf8();
        } else if (!trimmed.isEmpty()) {
            out << trimmed.toUtf8();
        }
    }
    return out.join(", ");
}

// Splits base64 into CRLF-ended lines of 76 characters, the MIME line limit; empty data gives
// nothing.
QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

} // namespace

MailExport::MailExport(const QString &address, int folder, const QStringList &mailIds, Format format,
                       const QString &target, QObject *parent)
    : QObject(parent)
    , m_address(address)
    , m_folder(folder)
    , m_ids(mailIds)
    , m_format(format)
    , m_target(target)
{
}

// A QSaveFile dropped without commit() leaves the target untouched. The handle is released before
// removeDatabase() so that no handle still uses the connection. An empty name means prepare()
// never opened a connection.
MailExport::~MailExport()
{
    m_mbox.reset();
    if (!m_connectionName.isEmpty()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void MailExport::cancel()
{
    // Only sets a flag; step() checks it before taking the next mail, so the mail being written is
    // finished.
    m_cancelled = true;
}

// Accepts four digits, dash, two, dash, two, any text in parentheses, a space and hh:mm:ss. The
// parenthesised part is ignored. The result carries no offset, so it is local time; any other text
// gives an invalid time.
QDateTime MailExport::storedDate(const QString &dateText)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})\\(.*\\) (\\d{2}:\\d{2}:\\d{2})$"));
    const QRegularExpressionMatch m = form.match(dateText.trimmed());
    if (!m.hasMatch())
        return QDateTime();
    return QDateTime::fromString(m.captured(1) + QLatin1Char('T') + m.captured(2), Qt::ISODate);
}

QString MailExport::bareAddress(const QString &sender)
{
    // Example: "Ann <a@b>" gives "a@b"; without a '<' followed by a '>', the trimmed text is
    // returned whole.
    const qsizetype open = sender.indexOf(QLatin1Char('<'));
    const qsizetype close = sender.indexOf(QLatin1Char('>'), open + 1);
    if (open >= 0 && close > open)
        return sender.mid(open + 1, close - open - 1).trimmed();
    return sender.trimmed();
}

// Writes From, To, Cc, an encoded Subject and a Date when the stored one parses, then a
// multipart/mixed body with the HTML content and each readable attachment, all in base64. The
// boundary is a fresh UUID, so two calls give different bytes.
QByteArray MailExport::rebuilt(const QSqlRecord &row)
{
    const QString boundary = QStringLiteral("=_export_") + QUuid::createUuid().toString(QUuid::Id128);
    const QDateTime date = storedDate(row.value(QStringLiteral("date")).toString());
    QByteArray out;
    QString sender = row.value(QStringLiteral("sendercomplete")).toString();
    if (sender.isEmpty() || sender == QLatin1String("<>"))
        sender = row.value(QStringLiteral("sendernick")).toString();
    out += "From: " + addressList(sender) + "\r\n";
    for (const auto &[name, column] : {std::pair{"To", "receiver"}, std::pair{"Cc", "cc"}}) {
        const QByteArray list = addressList(row.value(QLatin1String(column)).toString());
        if (!list.isEmpty())
            out += QByteArray(name) + ": " + list + "\r\n";
    }
    out += "Subject: " + encodedWord(row.value(QStringLiteral("subject")).toString()) + "\r\n";
    if (date.isValid()) {
        // The offset is in minutes: 19800 seconds is 330 minutes, written "+0530", and -18000
        // seconds gives "-0500".
        const int offset = date.offsetFromUtc() / 60;
        out += "Date: " + QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")).toLatin1()
            + QStringLiteral("%1%2%3")
                  .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                  .arg(qAbs(offset) / 60, 2, 10, QLatin1Char('0'))
                  .arg(qAbs(offset) % 60, 2, 10, QLatin1Char('0'))
                  .toLatin1()
            + "\r\n";
    }
    out += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary.toLatin1() + "\"\r\n\r\n";
    out += "--" + boundary.toLatin1() + "\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(row.value(QStringLiteral("content")).toString().toUtf8());
    // The column holds one path per line; a file that cannot be opened is left out without notice.
    for (const QString &path : row.value(QStringLiteral("attachment")).toString().split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
        QFile file(path.trimmed());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = encodedWord(QFileInfo(file.fileName()).fileName());
        out += "--" + boundary.toLatin1() + "\r\nContent-Type: application/octet-stream; name=\"" + name
            + "\"\r\nContent-Disposition: attachment; filename=\"" + name
            + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(file.readAll());
    }
    out += "--" + boundary.toLatin1() + "--\r\n";
    return out;
}

// An empty kept original counts as none, and the message is rebuilt.
QByteArray MailExport::messageBytes(QSqlDatabase db, const QSqlRecord &row)
{
    if (const std::optional<QByteArray> kept = MailOriginalStore::get(db, row.value(QStringLiteral("mailid")).toString()))
        if (!kept->isEmpty())
            return *kept;
    return rebuilt(row);
}

OperationResult MailExport::prepare()
{
    const QString operation = QStringLiteral("export from %1").arg(m_address);
    if (!getUserAccountInfo().loadAccountList().contains(m_address))
        return OperationResult::failure(OperationResult::NotFound, operation, QStringLiteral("no such account"));
    // The object's address in hex gives each export running at the same time its own connection.
    m_connectionName = QStringLiteral("%1#export#%2").arg(m_address).arg(quintptr(this), 0, 16);
    m_db = getUserAccountInfo::openAccountDatabase(m_address, m_connectionName);
    if (!m_db.isOpen())
        return OperationResult::failure(OperationResult::StorageFailed, operation,
                                        QStringLiteral("cannot open the account database"));
    if (m_ids.isEmpty()) {
        // Prepending reverses the order selectMails() returns.
        QSqlQuery list = MailRecordTable::selectMails(m_db, m_folder);
        while (list.next())
            m_ids.prepend(list.value(QStringLiteral("mailid")).toString());
    }
    if (m_format == Format::Mbox) {
        // The QSaveFile writes to a temporary file until commit() in step().
        m_mbox = std::make_unique<QSaveFile>(m_target);
        if (!m_mbox->open(QIODevice::WriteOnly))
            return OperationResult::failure(OperationResult::StorageFailed, operation,
                                            QStringLiteral("cannot write %1: %2").arg(m_target, m_mbox->errorString()));
    } else if (!QDir().mkpath(m_target)) {
        return OperationResult::failure(OperationResult::StorageFailed, operation,
                                        QStringLiteral("cannot make the folder %1").arg(m_target));
    }
    return OperationResult::success();
}

// Returns once preparation is done; mails are written in later event-loop turns and the outcome
// comes through finished(). A prepare failure is only returned, and finished() is not emitted.
OperationResult MailExport::start()
{
    const OperationResult prepared = prepare();
    if (!prepared)
        return prepared;
    Q_EMIT progress(0, int(m_ids.size()));
    QTimer::singleShot(0, this, &MailExport::runSlice);
    return OperationResult::success();
}

// Blocks until step() stops; the export's outcome comes through finished().
OperationResult MailExport::run()
{
    const OperationResult prepared = prepare();
    if (!prepared)
        return prepared;
    Q_EMIT progress(0, int(m_ids.size()));
    while (step()) {
    }
    return OperationResult::success();
}

// Re-queued through a zero timer, so events such as cancel() are handled between slices.
void MailExport::runSlice()
{
    if (step())
        QTimer::singleShot(0, this, &MailExport::runSlice);
}

// Returns true while ids remain, and false once finish() has run.
bool MailExport::step()
{
    if (m_finished)
        return false;
    const QString operation = QStringLiteral("export from %1").arg(m_address);
    QElapsedTimer slice;
    slice.start();
    QSqlQuery select(m_db);
    select.prepare(QStringLiteral("SELECT * FROM mailInfoTable WHERE mailid = ?"));
    MboxWriter writer(m_mbox.get());
    while (!m_cancelled && m_next < m_ids.size() && slice.elapsed() < SliceMilliseconds) {
        const QString id = m_ids.at(m_next++);
        select.bindValue(0, id);
        // An id without a row is passed over: m_next moves on, m_written does not.
        if (!select.exec() || !select.next())
            continue;
        const QSqlRecord row = select.record();
        const QByteArray bytes = messageBytes(m_db, row);
        if (m_format == Format::Mbox) {
            if (!writer.write(bytes, bareAddress(row.value(QStringLiteral("sendercomplete")).toString()),
                              storedDate(row.value(QStringLiteral("date")).toString()))) {
                finish(OperationResult::failure(OperationResult::StorageFailed, operation, m_mbox->errorString()));
                return false;
            }
        } else {
            // Numbered from the count written, so equal subjects never clash. Example: a first
            // mail with an empty subject gets "00001 attachment.eml", from safeFileName()'s
            // fallback.
            const QString name = QStringLiteral("%1 %2.eml")
                                     .arg(m_written + 1, 5, 10, QLatin1Char('0'))
                                     .arg(AttachmentStore::safeFileName(row.value(QStringLiteral("subject")).toString()).left(60));
            QSaveFile file(QDir(m_target).filePath(name));
            // Each .eml is its own QSaveFile, so a failed write leaves no partial file, while the
            // files written earlier stay.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
                finish(OperationResult::failure(OperationResult::StorageFailed, operation,
                                                QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString())));
                return false;
            }
        }
        ++m_written;
    }
    Q_EMIT progress(int(m_next), int(m_ids.size()));
    if (m_cancelled) {
        finish(OperationResult::failure(OperationResult::Cancelled, operation, QStringLiteral("cancelled")));
        return false;
    }
    if (m_next < m_ids.size())
        return true;
    if (m_mbox && !m_mbox->commit()) {
        finish(OperationResult::failure(OperationResult::StorageFailed, operation,
                                        QStringLiteral("cannot write %1: %2").arg(m_target, m_mbox->errorString())));
        return false;
    }
    finish(OperationResult::success());
    return false;
}

// Setting m_finished makes any later step() do nothing. On failure the temporary mbox is dropped
// and the target is not replaced.
void MailExport::finish(const OperationResult &result)
{
    m_finished = true;
    if (m_mbox && !result)
        m_mbox->cancelWriting();
    m_mbox.reset();
    Q_EMIT finished(m_written, result);
}
