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
    bool recssl = false; // POP3S from the first byte
    QString sendserver;
    QString sendport;
    bool sendssl = false; // implicit TLS on the outgoing port
    bool settime = true;
    QString interval = QStringLiteral("15");
};
