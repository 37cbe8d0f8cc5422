#pragma once

#include "accounts/UserNotifier.h"

// Core notices in a terminal: written to stderr; questions answer No.
class StderrNotifier : public UserNotifier
{
public:
    void notice(Pair title, Pair text, Icon icon, const QString &arg = QString()) override;
    bool ask(Pair title, Pair text, const QString &arg = QString()) override;
};
