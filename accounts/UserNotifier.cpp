/*
 * Supplies the process-wide UserNotifier: the one install() set, otherwise a fallback that writes
 * title and text to the warning log and answers every question No.
 */
#include "accounts/UserNotifier.h"
#include "app/LogCategories.h"

#include "app/Language.h"

#include <QDebug>

UserNotifier::~UserNotifier() = default;

namespace {

class DebugNotifier : public UserNotifier
{
public:
    void notice(Pair title, Pair text, Icon, const QString &arg) override
    {
        QString message = Language::pair(text.key, text.disambiguation);
        // A null arg leaves %1 in the text; an empty but non-null one still replaces it.
        if (!arg.isNull())
            message = message.arg(arg);
        qCWarning(lcAccounts).noquote() << Language::pair(title.key, title.disambiguation) + QStringLiteral(": ") + message;
    }
    bool ask(Pair title, Pair text, const QString &arg) override
    {
        notice(title, text, Question, arg);
        return false;
    }
};

DebugNotifier defaultNotifier;
UserNotifier *installed = nullptr;

} // namespace

UserNotifier *UserNotifier::current()
{
    return installed ? installed : &defaultNotifier;
}

void UserNotifier::install(UserNotifier *notifier)
{
    installed = notifier;
}
