#pragma once

#include <QStringList>

// Headless front end over the core library; see `mailctl help`.
class MailCtl
{
public:
    static int run(const QStringList &arguments);
};
