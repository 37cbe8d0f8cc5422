#pragma once

#include <QString>

// How core code reaches the user without knowing about widgets: the GUI
// installs an implementation that shows the message box, the command-line
// tool one that writes to stderr.
class UserNotifier
{
public:
    // Picture kinds of the message box.
    enum Icon { Information = 0, Question = 1, Warning = 2, Critical = 3,
                Sending = 4, Encrypting = 5, Success = 6 };

    struct Pair
    {
        const char *key;
        const char *disambiguation;
    };

    virtual ~UserNotifier();

    // Shown without waiting. `arg` replaces %1 of the text when given.
    virtual void notice(Pair title, Pair text, Icon icon, const QString &arg = QString()) = 0;
    // Yes/no question, waited for; true for Yes.
    virtual bool ask(Pair title, Pair text, const QString &arg = QString()) = 0;

    // The process-wide notifier; never null (a debug-output one by default).
    static UserNotifier *current();
    // Does not take ownership; pass nullptr to restore the default.
    static void install(UserNotifier *notifier);

    static constexpr Pair TitleTip{"msg_title_tip", "msgTitleTip"};
    static constexpr Pair TitleError{"msg_title_error", "msgTitleError"};
    static constexpr Pair TitleConfirm{"msg_title_confirm", "msgTitleConfirm"};
};
