#pragma once

#include <QString>

// The SMTP login test of account creation: the given port without TLS
// (upgraded by STARTTLS when offered), then port 465 with TLS.
class LoginTest
{
public:
    static bool run(const QString &address, const QString &password, const QString &host, int port,
                    QString *reason);
};
