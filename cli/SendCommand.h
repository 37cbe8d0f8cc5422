#pragma once

#include "cli/CommandContext.h"

#include <QString>

// mailctl send ADDRESS --to TEXT [--cc TEXT] [--bcc TEXT] --subject TEXT
//   (--body TEXT | --body-file FILE) [--html] [--attach FILE]...
//   [--inline FILE]... [--encrypt]
// The compose window's send without the window: outcomes go to stderr, the
// mail to sent (or to drafts when the server refused it), and the status is
// 0 only when the server accepted the mail. File names are read relative
// to the folder mailctl was started in.
class SendCommand
{
public:
    static int run(CommandContext &ctx);

    // The folder relative file names start from (set before the program
    // changes into the profile folder).
    static void setStartFolder(const QString &folder);

    // Points every <img src> of `html` that names `given` at `file`; when
    // none does, appends the picture after the body.
    static QString placeInlinePicture(const QString &html, const QString &given, const QString &file);
};
