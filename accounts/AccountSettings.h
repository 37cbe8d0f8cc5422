#pragma once

#include <QString>

// What the new-account dialog hands to account creation; copied by value.
struct AccountSettings
{
    QString mailtype;
    QString mailaddress;
    QString password; // already protected (encodeStoredValue)
    QString recserver;
    QString recport;
    QString sendserver;
    QString sendport;
    bool settime = true;
    QString interval = QStringLiteral("15");
};
