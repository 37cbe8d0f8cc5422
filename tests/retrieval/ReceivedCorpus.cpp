/*
 * Loads the received-mail corpus and compares a stored mailInfoTable row with one case's
 * expectations. load() reads expected.json, then the raw file named by each key. mismatches()
 * gathers every difference as readable text instead of stopping at the first. It checks header
 * columns, the subject with its placeholder and ThreadReceive variants, fixed columns, size, date,
 * body substrings, attachments by path, name and SHA-256, and inline pictures by their src URL.
 */
#include "ReceivedCorpus.h"

#include "accounts/MailRecordTable.h"
#include "app/Language.h"
#include "retrieval/ReceivedMessageDecoder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSqlRecord>
#include <QUrl>

QString ReceivedCorpus::folder()
{
    // RECEIVED_CORPUS_DIR must be a string literal macro, since QStringLiteral needs one.
    return QStringLiteral(RECEIVED_CORPUS_DIR);
}

QList<CorpusCase> ReceivedCorpus::load(QString *error)
{
    QFile file(QDir(folder()).filePath(QStringLiteral("expected.json")));
    // error must not be null; it is written on every failure path.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(file.fileName());
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Anything other than a JSON object at the top level is rejected.
    if (!doc.isObject()) {
        *error = QStringLiteral("expected.json: %1").arg(parseError.errorString());
        return {};
    }
    QList<CorpusCase> cases;
    const QJsonObject all = doc.object();
    // QJsonObject keeps its keys sorted, so cases come out in file-name order.
    for (auto it = all.begin(); it != all.end(); ++it) {
        QFile eml(QDir(folder()).filePath(it.key()));
        // One unreadable file fails the whole load and discards the cases already read.
        if (!eml.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(eml.fileName());
            return {};
        }
        // The case is filled in member order: file name, raw bytes, expectation object.
        cases.append({it.key(), eml.readAll(), it.value().toObject()});
    }
    return cases;
}

bool CorpusCase::isBlank() const
{
    // A missing "blank" key reads as false.
    return expect.value(QLatin1String("blank")).toBool();
}

QStringList CorpusCase::mismatches(const QSqlRecord &row, ReceiveWorkerKind kind, const QString &fetchedSize,
                                   const QDateTime &receivedFrom, const QDateTime &receivedTo) const
{
    QStringList out;
    // The comparison follows the expected value's type: a bool or int is compared as such,
    // anything else as text. So an expected int 1 matches a stored "1".
    auto compare = [&out, &row](const char *column, const QVariant &want) {
        const QVariant got = row.value(QLatin1String(column));
        const bool same = want.typeId() == QMetaType::Bool ? got.toBool() == want.toBool()
            : want.typeId() == QMetaType::Int               ? got.toInt() == want.toInt()
                                                            : got.toString() == want.toString();
        if (!same)
            out << QStringLiteral("%1: got \"%2\", want \"%3\"").arg(QLatin1String(column), got.toString(), want.toString());
    };
    // Missing keys give "", so a field left out of the JSON expects an empty column.
    auto text = [this](const char *key) { return expect.value(QLatin1String(key)).toString(); };

    for (const char *column : {"sendernick", "sendercomplete", "receiver", "cc", "contenttype", "encryptedattachname"})
        compare(column, text(column));
    // Only an explicit JSON null selects the translated no-subject text. A missing key is
    // Undefined, not null, and expects an empty subject.
    QString subject = expect.value(QLatin1String("subject")).isNull()
        ? Language::pair("mailInfo_detailed_noSubject", "mailInfoDetailedNoSubject")
        : text("subject");
    // ThreadReceive workers may store a different subject, given by "subject_threadreceive" when
    // present.
    if (kind == ReceiveWorkerKind::ThreadReceive && expect.contains(QLatin1String("subject_threadreceive")))
        subject = text("subject_threadreceive");
    compare("subject", subject);
    compare("isnormalmail", expect.value(QLatin1String("isnormalmail")).toBool());
    compare("isencrypt", expect.value(QLatin1String("isencrypt")).toInt());
    compare("islock", false);
    compare("boxtype", QStringLiteral("0"));
    compare("bcc", QString());
    compare("quickreplycontent", QString());
    // An expected "size" overrides the size the worker computed from the fetched bytes.
    compare("size", expect.contains(QLatin1String("size")) ? text("size") : fetchedSize);

    const QString date = row.value(QStringLiteral("date")).toString();
    // A null date means the time of receipt. The stored text must parse with the table's format
    // and fall inside the receipt window, widened by a second on each side. For example, a receipt
    // at 10:00:00.700 stored at second precision parses as 10:00:00.000, which is before
    // receivedFrom but still within the slack.
    if (expect.value(QLatin1String("date")).isNull()) {
        const QDateTime stored = QLocale::system().toDateTime(date, QString::fromLatin1(MailRecordTable::DateFormat));
        if (!stored.isValid() || stored < receivedFrom.addSecs(-1) || stored > receivedTo.addSecs(1))
            out << QStringLiteral("date: got \"%1\", want the time of receipt").arg(date);
    } else {
        // Otherwise the ISO date is moved to local time and formatted exactly as the table formats
        // dates.
        compare("date", MailRecordTable::dateText(QDateTime::fromString(text("date"), Qt::ISODate).toLocalTime()));
    }

    const QString content = row.value(QStringLiteral("content")).toString();
    for (const QJsonValue v : expect.value(QLatin1String("body_contains")).toArray())
        if (!content.contains(v.toString()))
            out << QStringLiteral("content lacks \"%1\": %2").arg(v.toString(), content.left(400));
    for (const QJsonValue v : expect.value(QLatin1String("body_excludes")).toArray())
        if (content.contains(v.toString()))
            out << QStringLiteral("content has \"%1\"").arg(v.toString());
    // The garbling check applies only to mail expected to be normal.
    if (expect.value(QLatin1String("isnormalmail")).toBool() && ReceivedMessageDecoder::hasGarblingMarks(content))
        out << QStringLiteral("content has garbling marks: %1").arg(content.left(400));

    const QString attachmentText = row.value(QStringLiteral("attachment")).toString();
    // The attachment column holds CRLF-separated paths. The isEmpty test is needed because
    // splitting "" would give one empty path.
    const QStringList paths = attachmentText.isEmpty() ? QStringList() : attachmentText.split(QStringLiteral("\r\n"));
    const QJsonArray wanted = expect.value(QLatin1String("attachments")).toArray();
    // attachmark must be set exactly when the case expects attachments.
    compare("attachmark", !wanted.isEmpty());
    // Paths are paired with expectations by index, so when the counts differ, the per-file checks
    // are skipped.
    if (paths.size() != wanted.size()) {
        out << QStringLiteral("attachment: got %1 paths (%2), want %3").arg(paths.size()).arg(attachmentText).arg(wanted.size());
        return out;
    }
    const QString download = QDir::current().absoluteFilePath(QStringLiteral("Download")) + QLatin1Char('/');
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QJsonObject w = wanted.at(i).toObject();
        const QFileInfo info(paths.at(i));
        // cleanPath resolves "..", so a path that climbs out of Download fails even if its text
        // starts with it. The trailing slash keeps a sibling such as "Downloads" from matching.
        if (!info.isAbsolute() || !QDir::cleanPath(paths.at(i)).startsWith(download))
            out << QStringLiteral("attachment %1 outside the download folder: %2").arg(i).arg(paths.at(i));
        if (info.fileName() != w.value(QLatin1String("file")).toString())
            out << QStringLiteral("attachment %1 named \"%2\", want \"%3\"")
                       .arg(i).arg(info.fileName(), w.value(QLatin1String("file")).toString());
        QFile f(paths.at(i));
        if (!f.open(QIODevice::ReadOnly)) {
            out << QStringLiteral("attachment %1 not readable: %2").arg(i).arg(paths.at(i));
            continue;
        }
        const QByteArray bytes = f.readAll();
        // toHex() gives lowercase hex, so expected hashes must be lowercase too.
        if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != w.value(QLatin1String("sha256")).toString())
            out << QStringLiteral("attachment %1 (%2) differs: %3 bytes, want %4")
                       .arg(i).arg(paths.at(i)).arg(bytes.size()).arg(w.value(QLatin1String("size")).toInt());
    }
    // A set smaller than the list means two attachments were written to one path.
    if (QSet<QString>(paths.cbegin(), paths.cend()).size() != paths.size())
        out << QStringLiteral("two attachments share one path: %1").arg(attachmentText);

    // Each inline name is matched to the last attachment path with that file name. The body must
    // then reference it as src="file URL", fully encoded. With no matching path, the check always
    // fails.
    for (const QJsonValue v : expect.value(QLatin1String("inline")).toArray()) {
        QString path;
        for (const QString &p : paths)
            if (QFileInfo(p).fileName() == v.toString())
                path = p;
        const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        if (path.isEmpty() || !content.contains(QStringLiteral("src=\"%1\"").arg(url)))
            out << QStringLiteral("no picture points at %1 (%2)").arg(v.toString(), url);
    }
    return out;
}
