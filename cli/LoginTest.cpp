/*
 * Tries one SMTP login through SmtpSession on the given port, with the default TLS port as
 * fallback, and reports only whether it logged in.
 */
#include "cli/LoginTest.h"

#include "app/Language.h"
#include "compose/SmtpSession.h"

bool LoginTest::run(const QString &address, const QString &password, const QString &host, int port,
                    QString *reason)
{
    SmtpSession session(host, address, password);
    session.setAccountSettings(quint16(port), false);
    session.setFallbackPorts(quint16(port), SmtpSession::DefaultTlsPort);
    const SmtpSession::Outcome outcome = session.open();
    if (outcome == SmtpSession::LoggedIn)
        return true;
    // reason may be null. Otherwise it gets a localized message, either a connection failure or a
    // login failure, plus the session's detail in parentheses when there is one.
    if (reason) {
        *reason = outcome == SmtpSession::CannotConnect
            ? Language::pair("msg_content_connectServerFailed", "msgContentConnectServerFailed")
            : Language::pair("msg_content_logginFailed", "msgContentLogginFailed");
        if (!session.failureDetail().isEmpty())
            *reason += QStringLiteral(" (%1)").arg(session.failureDetail());
    }
    return false;
}
