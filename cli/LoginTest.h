#pragma once

#include <QString>

// The SMTP login test of account creation, the same sequence the
// new-account dialog and every send run (SmtpSession): the given port
// without TLS (upgraded by STARTTLS when offered), then port 465 with TLS.
// Certificates are verified against the system's CAs and the extra CA file
// of config.ini.
class LoginTest
{
public:
    // False when no attempt logged in; `reason` then says why, in the
    // active language, followed by the server's or the socket's own words.
    static bool run(const QString &address, const QString &password, const QString &host, int port,
                    QString *reason);
};
