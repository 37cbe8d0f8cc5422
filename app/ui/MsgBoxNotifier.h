#pragma once

#include "accounts/UserNotifier.h"

// Shows core notices and questions through the message box.
class MsgBoxNotifier : public UserNotifier
{
public:
    void notice(Pair title, Pair text, Icon icon, const QString &arg = QString()) override;
    bool ask(Pair title, Pair text, const QString &arg = QString()) override;
};
