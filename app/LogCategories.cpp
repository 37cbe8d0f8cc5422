/*
 * Defines one logging category per subsystem, each reporting info and above by default. One
 * environment variable can turn on debug output for all of them at once.
 */
#include "app/LogCategories.h"

Q_LOGGING_CATEGORY(lcAccounts, "mail.accounts", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "mail.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBrowse, "mail.browse", QtInfoMsg)
Q_LOGGING_CATEGORY(lcComponent, "mail.component", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCompose, "mail.compose", QtInfoMsg)
Q_LOGGING_CATEGORY(lcContacts, "mail.contacts", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRetrieval, "mail.retrieval", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSecure, "mail.secure", QtInfoMsg)
Q_LOGGING_CATEGORY(lcService, "mail.service", QtInfoMsg)

namespace LogCategories {

void applyEnvironment()
{
    // Any nonzero integer switches it on. An unset or non-numeric value reads as 0.
    if (qEnvironmentVariableIntValue("MAILCLIENT_DEBUG") != 0)
        QLoggingCategory::setFilterRules(QStringLiteral("mail.*.debug=true"));
}

} // namespace LogCategories
