#include "app/ProfileFolder.h"
#include "app/LogCategories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

QString ProfileFolder::location()
{
    const QString fromEnv = qEnvironmentVariable("MAILCLIENT_HOME");
    if (!fromEnv.isEmpty())
        return QDir(fromEnv).absolutePath();
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty())
        data = QDir::home().filePath(QStringLiteral(".local/share/mailclient"));
    return data;
}

QString ProfileFolder::assetFolder()
{
    // Next to the program first, so an installed copy (wherever its prefix)
    // never picks up the pictures of a build tree that happens to exist.
    const QStringList candidates{
        qEnvironmentVariable("MAILCLIENT_ASSETS"),
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/mailclient"),
        QStringLiteral(MAILCLIENT_ASSET_DIR),
    };
    for (const QString &c : candidates) {
        if (!c.isEmpty() && QFileInfo(c + QStringLiteral("/Skin")).isDir())
            return QDir(c).absolutePath();
    }
    return QString();
}

namespace {

// A link that already points at `target` is kept; a stale link is replaced;
// a real file or folder the user put there is left alone.
bool ensureLink(const QString &target, const QString &link, QString *error)
{
    const QFileInfo info(link);
    if (info.isSymLink()) {
        if (info.symLinkTarget() == QFileInfo(target).absoluteFilePath())
            return true;
        QFile::remove(link);
    } else if (info.exists()) {
        return true;
    }
    if (!QFile::link(target, link)) {
        if (error)
            *error = QStringLiteral("cannot link %1 to %2").arg(link, target);
        return false;
    }
    return true;
}

} // namespace

bool ProfileFolder::linkAssets(const QString &profile, const QString &assets, QString *error)
{
    QDir dir(profile);
    if (!ensureLink(assets + QStringLiteral("/Skin"), dir.filePath(QStringLiteral("Skin")), error))
        return false;
    // Older asset folders have no help pages; the Help items then only open
    // a configured address.
    if (QFileInfo(assets + QStringLiteral("/help")).isDir()
        && !ensureLink(assets + QStringLiteral("/help"), dir.filePath(QStringLiteral("help")), error))
        return false;
    if (!dir.mkpath(QStringLiteral("language"))) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(dir.filePath(QStringLiteral("language")));
        return false;
    }
    const QDir catalogues(assets + QStringLiteral("/language"));
    const QStringList qms = catalogues.entryList({QStringLiteral("*.qm")}, QDir::Files);
    for (const QString &qm : qms) {
        if (!ensureLink(catalogues.filePath(qm), dir.filePath(QStringLiteral("language/") + qm), error))
            return false;
    }
    return true;
}

bool ProfileFolder::tighten(const QString &folder, QString *error)
{
    namespace fs = std::filesystem;
    constexpr auto others = fs::perms::group_all | fs::perms::others_all;
    bool ok = true;
    const auto strip = [&](const fs::path &path, const fs::file_status &status) {
        if (fs::is_symlink(status) || (status.permissions() & others) == fs::perms::none)
            return;
        std::error_code ec;
        fs::permissions(path, others, fs::perm_options::remove, ec);
        if (ec) {
            ok = false;
            if (error)
                *error = QStringLiteral("cannot restrict %1: %2")
                             .arg(QString::fromStdString(path.string()), QString::fromStdString(ec.message()));
        }
    };
    std::error_code ec;
    const fs::path root(folder.toStdString());
    strip(root, fs::symlink_status(root, ec));
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        strip(it->path(), it->symlink_status());
    if (ec) {
        if (error)
            *error = QStringLiteral("cannot walk %1: %2").arg(folder, QString::fromStdString(ec.message()));
        return false;
    }
    return ok;
}

bool ProfileFolder::enter(QString *error)
{
    const QString profile = location();
    // Before the first folder or file: the account databases, attachments
    // and config.ini hold mail and credentials.
    ::umask(077);
    if (!QDir().mkpath(profile)) {
        if (error)
            *error = QStringLiteral("cannot create the profile folder %1").arg(profile);
        return false;
    }
    QString why;
    // A profile that stays readable to others is still usable; say so.
    if (!tighten(profile, &why))
        qCWarning(lcApp).noquote() << why;
    if (!QDir::setCurrent(profile)) {
        if (error)
            *error = QStringLiteral("cannot change into the profile folder %1").arg(profile);
        return false;
    }
    const QString assets = assetFolder();
    if (assets.isEmpty()) {
        // Without pictures and catalogues the program still works: labels stay
        // empty and texts show their source form.
        return true;
    }
    return linkAssets(profile, assets, error);
}
