#include "retrieval/AttachmentStore.h"
#include "app/LogCategories.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A crafted mail must not make the receiver probe names for ever.
constexpr int MaxNameTries = 10000;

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
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("."));
    out = out.trimmed();
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out.isEmpty() ? fallback : out;
}

QString shortened(const QString &name, int maxLength)
{
    if (name.size() <= maxLength)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(maxLength - suffix.size());
    if (!stem.isEmpty() && stem.back().isHighSurrogate())
        stem.chop(1);
    return stem + suffix;
}

} // namespace

AttachmentStore::AttachmentStore(const QString &mailId, const QString &root)
    : m_folder(root.isEmpty() ? mailFolder(mailId)
                              : root + QLatin1Char('/') + shortened(reduced(mailId, QStringLiteral("mail")), MaxNameLength))
{
}

QString AttachmentStore::safeFileName(const QString &name)
{
    return shortened(reduced(name, QStringLiteral("attachment")), MaxNameLength);
}

QString AttachmentStore::mailFolder(const QString &mailId)
{
    return QLatin1String(DownloadFolder) + QLatin1Char('/')
        + shortened(reduced(mailId, QStringLiteral("mail")), MaxNameLength);
}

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
        // NewOnly fails when the name is taken, also by another worker
        // saving at the same moment.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists())
                continue;
            qCDebug(lcRetrieval) << "cannot save attachment" << file.fileName() << file.errorString();
            return QString();
        }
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
