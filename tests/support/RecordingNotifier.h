#pragma once

#include "accounts/UserNotifier.h"

#include <QStringList>

// Collects what core code would have shown the user, as "key" strings, and
// installs itself for its lifetime.
class RecordingNotifier : public UserNotifier
{
public:
    RecordingNotifier() { install(this); }
    ~RecordingNotifier() override { install(nullptr); }

    void notice(Pair, Pair text, Icon, const QString &arg = QString()) override
    {
        shown << QString::fromLatin1(text.key);
        args << arg;
    }
    bool ask(Pair, Pair text, const QString & = QString()) override
    {
        shown << QString::fromLatin1(text.key);
        return answer;
    }

    QStringList shown;
    QStringList args; // the %1 of each notice
    bool answer = false;
};
