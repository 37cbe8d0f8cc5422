#pragma once

#include <QString>
#include <QUrl>

// The help page the Help items and the About link open: "Help/Url" of
// config.ini when set, else the page shipped with the program in the
// active language, from "help/" of the profile folder.
class HelpPage
{
public:
    static constexpr const char *Folder = "help";

    static QUrl url();
    // The shipped page's file name for a stored language code: "help_CH.html",
    // "help_TC.html", or "help_EN.html" for anything else.
    static QString fileName(const QString &activeLanguage);
};
