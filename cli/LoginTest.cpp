#include "cli/LoginTest.h"

bool LoginTest::run(const QString &, const QString &, const QString &, int, QString *reason)
{
    // The SMTP client arrives with the protocols work; until then only
    // --no-login-test can create an account from the command line.
    if (reason)
        *reason = QStringLiteral("this build has no SMTP client yet; use --no-login-test");
    return false;
}
