#pragma once

#include <QString>

// The folder every relative path of the program resolves in: $MAILCLIENT_HOME
// when set, else the per-user application data folder. Both programs change
// into it at start and make the shared assets (Skin/, language/*.qm) visible
// there.
class ProfileFolder
{
public:
    static QString location();

    // Creates the folder when missing, makes it the working folder and links
    // the assets. Returns false with a reason when the folder is unusable.
    // The profile is the user's alone: from here on the process creates
    // folders 0700 and files 0600 (umask 077), and what an older version
    // left readable to others is tightened (tighten()).
    static bool enter(QString *error = nullptr);

    // Takes the group and other bits off `folder` and everything under it.
    // Links are not followed: the asset links lead to shared, read-only
    // files that are not the profile's.
    static bool tighten(const QString &folder, QString *error = nullptr);

    // First existing asset folder: $MAILCLIENT_ASSETS, ../share/mailclient
    // beside the executable (an installed copy), the build tree (unless the
    // build was made for packaging). Empty when none holds the assets.
    static QString assetFolder();

    // Makes `Skin` and `help` links to the asset pictures and help pages, and
    // `language/` a real folder (it holds the per-profile Language.ini) with
    // links to the catalogues.
    static bool linkAssets(const QString &profile, const QString &assets, QString *error = nullptr);
};
