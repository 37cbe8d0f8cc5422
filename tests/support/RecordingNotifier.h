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

    void notice(Pair, Pair text, Icon, const QString & = QString()) override { shown << QString::fromLatin1(text.key); }
    bool ask(Pair, Pair text, const QString & = QString()) override
    {
        shown << QString::fromLatin1(text.key);
        return answer;
    }

    QStringList shown;
    bool answer = false;
};
