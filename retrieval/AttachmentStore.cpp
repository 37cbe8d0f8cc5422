/*
 * Writes received attachments into one folder per mail and never over an existing file. Each name
 * is first cut to its last path component, stripped of unsafe characters and shortened. A
 * thread-local journal pointer, set by JournalScope, makes save() append each path with the mail's
 * id before creating the file, and give the name back when it turns out to be taken. Once the mail
 * rows are committed the journal is cleared. If they never are, a later sweep() deletes each
 * listed file whose mail id has no row in mailInfoTable.
 */
#include "retrieval/AttachmentStore.h"
#include "app/LogCategories.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <QTextStream>

namespace {

// A crafted mail must not make the receiver probe names for ever.
constexpr int MaxNameTries = 10000;

// Each thread sees only the journal its own JournalScope set; nullptr means save() notes nothing.
thread_local AttachmentStore::Journal *currentJournal = nullptr;

// Covers C0 controls, DEL and the control, format, line-separator and paragraph-separator
// categories; reduced() drops such characters rather than replacing them.
bool isUnsafe(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7f)
        return true;
    // Format characters include the bidirectional overrides that make
    // "gnp.exe" look like "exe.png".
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format
        || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

// Turns a sender's name into one safe component, or `fallback` when nothing is left. Example:
// "C:\\tmp\\a:b..pdf" is cut after the last backslash to "a:b..pdf", the colon becomes '_' and
// ".." collapses, giving "a_b.pdf".
QString reduced(const QString &name, const QString &fallback)
{
    // Only the last path component counts, whichever separator the sender used.
    QString base = name;
    const qsizetype cut = qMax(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        base = base.mid(cut + 1);

    QString out;
    out.reserve(base.size());
    for (const QChar c : std::as_const(base)) {
        if (isUnsafe(c))
            continue;
        if (QStringLiteral(":*?\"<>|").contains(c))
            out += QLatin1Char('_');
        else
            out += c;
    }
    // One replace pass is not enough: "a...b" first becomes "a..b", and only the second pass gives
    // "a.b".
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("."));
    out = out.trimmed();
    // With leading dots removed no result starts with a dot, so it can never be "." or "..".
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out.isEmpty() ? fallback : out;
}

// Cuts a name to at most `maxLength` characters, keeping a suffix of up to 16 characters (dot
// included) when the dot is not the first character. Example with 80: a 100-character name ending
// in ".pdf" keeps its first 76 characters plus ".pdf".
QString shortened(const QString &name, int maxLength)
{
    if (name.size() <= maxLength)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(maxLength - suffix.size());
    // A cut between the halves of a surrogate pair would leave half a character; dropping the high
    // half leaves the name one character under the limit.
    if (!stem.isEmpty() && stem.back().isHighSurrogate())
        stem.chop(1);
    return stem + suffix;
}

} // namespace

// With a `root`, the folder is the reduced id under it, otherwise mailFolder() relative to the
// working folder; the raw id is kept for journal lines.
AttachmentStore::AttachmentStore(const QString &mailId, const QString &root)
    : m_folder(root.isEmpty() ? mailFolder(mailId)
                              : root + QLatin1Char('/') + shortened(reduced(mailId, QStringLiteral("mail")), MaxNameLength))
    , m_mailId(mailId)
{
}

AttachmentStore::Journal::Journal(const QString &path)
    : m_file(path)
{
}

// Opens the journal on first use, appending and unbuffered, and writes "id<TAB>path" as one line.
// Returns false on an open failure, a line break in either text or a short write; save() then
// writes no file.
bool AttachmentStore::Journal::note(const QString &mailId, const QString &filePath)
{
    if (!m_file.isOpen() && !m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        qCDebug(lcRetrieval) << "cannot open the attachment journal" << m_file.fileName() << m_file.errorString();
        return false;
    }
    // Ids and paths are one line each: a line break in either is refused.
    if (mailId.contains(QLatin1Char('\n')) || filePath.contains(QLatin1Char('\n')))
        return false;
    const QByteArray line = (mailId + QLatin1Char('\t') + filePath + QLatin1Char('\n')).toUtf8();
    return m_file.write(line) == line.size();
}

// A line with an empty id tells sweep() to forget the last noting of that path. It is skipped when
// the journal is not open, since note() opens it.
void AttachmentStore::Journal::release(const QString &filePath)
{
    if (!m_file.isOpen() || filePath.contains(QLatin1Char('\n')))
        return;
    const QByteArray line = (QLatin1Char('\t') + filePath + QLatin1Char('\n')).toUtf8();
    m_file.write(line);
}

void AttachmentStore::Journal::clear()
{
    if (m_file.isOpen())
        m_file.close();
    QFile::remove(m_file.fileName());
}

// Keeps, for each path, the id of its last noting, checks each id once against mailInfoTable and
// removes the files of mails without a row. On a query failure it returns 0 and leaves the journal
// in place.
int AttachmentStore::Journal::sweep(QSqlDatabase db)
{
    if (m_file.isOpen())
        m_file.close();
    QFile file(m_file.fileName());
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // A line without an id gives back a name noted before whose file
    // turned out to be someone else's.
    QHash<QString, QString> owners;
    QSet<QString> ids;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue;
        const QString path = line.mid(tab + 1);
        if (path.isEmpty())
            continue;
        // Example: "m1<TAB>/d/a.pdf" followed by "<TAB>/d/a.pdf" leaves a.pdf with no owner, so a
        // file another save won is not deleted.
        if (tab == 0) {
            owners.remove(path);
            continue;
        }
        owners.insert(path, line.left(tab));
    }
    file.close();
    for (const QString &id : std::as_const(owners))
        ids.insert(id);
    QSet<QString> committed;
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("SELECT 1 FROM mailInfoTable WHERE mailid = ? LIMIT 1")))
        return 0; // kept for a later run that can read the table
    for (const QString &id : std::as_const(ids)) {
        query.bindValue(0, id);
        if (!query.exec())
            return 0;
        if (query.next())
            committed.insert(id);
        query.finish();
    }
    int removed = 0;
    for (auto entry = owners.cbegin(); entry != owners.cend(); ++entry) {
        const QString &path = entry.key();
        // Files of committed mails stay; paths never created or already gone are skipped.
        if (committed.contains(entry.value()) || !QFile::exists(path))
            continue;
        if (QFile::remove(path)) {
            ++removed;
            // The mail's folder goes with its last file.
            QDir().rmdir(QFileInfo(path).absolutePath());
        }
    }
    QFile::remove(file.fileName());
    if (removed)
        qCDebug(lcRetrieval) << "removed" << removed << "attachment file(s) of mails a stopped run did not store";
    return removed;
}

// Scopes nest: the journal current before is saved here and restored by the destructor.
AttachmentStore::JournalScope::JournalScope(Journal *journal)
    : m_previous(currentJournal)
{
    currentJournal = journal;
}

AttachmentStore::JournalScope::~JournalScope()
{
    currentJournal = m_previous;
}

// Example: "..\\report?.pdf" keeps "report?.pdf" and gives "report_.pdf"; a name made only of dots
// or control characters gives "attachment".
QString AttachmentStore::safeFileName(const QString &name)
{
    return shortened(reduced(name, QStringLiteral("attachment")), MaxNameLength);
}

// Gives "Download/" plus the reduced id, or "mail" for an id that reduces to nothing.
QString AttachmentStore::mailFolder(const QString &mailId)
{
    return QLatin1String(DownloadFolder) + QLatin1Char('/')
        + shortened(reduced(mailId, QStringLiteral("mail")), MaxNameLength);
}

// Makes the folder, then tries names until a file can be created new. With "report.pdf" taken,
// "report (2).pdf" comes next, up to 10000 names. "archive.tar.gz" gives "archive.tar (2).gz",
// since only the last suffix is split off.
QString AttachmentStore::save(const QString &name, const QByteArray &data)
{
    QDir dir(QDir::current().absoluteFilePath(m_folder));
    if (!dir.mkpath(QStringLiteral("."))) {
        qCDebug(lcRetrieval) << "cannot create the download folder" << dir.path();
        return QString();
    }
    const QString safe = safeFileName(name);
    const QFileInfo info(safe);
    const QString stem = info.completeBaseName().isEmpty() ? safe : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() ? QString() : info.suffix();
    for (int n = 1; n <= MaxNameTries; ++n) {
        QString candidate = safe;
        if (n > 1) {
            candidate = QStringLiteral("%1 (%2)").arg(stem).arg(n);
            if (!suffix.isEmpty())
                candidate += QLatin1Char('.') + suffix;
        }
        QFile file(dir.filePath(candidate));
        const QString path = QFileInfo(file.fileName()).absoluteFilePath();
        // Noted before the file exists, so a process killed right after
        // creating it still has it listed; a name that turns out to be
        // taken is given back at once.
        if (currentJournal && !currentJournal->note(m_mailId, path)) {
            qCDebug(lcRetrieval) << "attachment not saved: it could not be noted in the journal";
            return QString();
        }
        // NewOnly fails when the name is taken, also by another worker
        // saving at the same moment.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // The noted name is given back first. If the file exists, the name was taken and the
            // next number is tried; any other open failure ends the save.
            if (currentJournal)
                currentJournal->release(path);
            if (file.exists())
                continue;
            qCDebug(lcRetrieval) << "cannot save attachment" << file.fileName() << file.errorString();
            return QString();
        }
        // The partial file is removed; its journal line stays, and sweep() skips paths whose file
        // is gone.
        if (file.write(data) != data.size() || !file.flush()) {
            qCDebug(lcRetrieval) << "cannot save attachment" << file.fileName() << file.errorString();
            file.close();
            file.remove();
            return QString();
        }
        file.close();
        return QFileInfo(file.fileName()).absoluteFilePath();
    }
    qCDebug(lcRetrieval) << "no free file name for attachment" << safe << "in" << dir.path();
    return QString();
}
