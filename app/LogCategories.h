#pragma once

#include <QLoggingCategory>

// One category per subsystem, so a user can switch on the lines of one part:
// QT_LOGGING_RULES="mail.retrieval.debug=true" (MAILCLIENT_DEBUG=1 switches on
// all of them). Debug lines are off by default; warnings are on.
Q_DECLARE_LOGGING_CATEGORY(lcAccounts)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcBrowse)
Q_DECLARE_LOGGING_CATEGORY(lcComponent)
Q_DECLARE_LOGGING_CATEGORY(lcCompose)
Q_DECLARE_LOGGING_CATEGORY(lcContacts)
Q_DECLARE_LOGGING_CATEGORY(lcRetrieval)
Q_DECLARE_LOGGING_CATEGORY(lcSecure)
Q_DECLARE_LOGGING_CATEGORY(lcService)

namespace LogCategories {
// Switches on the debug lines of every category when MAILCLIENT_DEBUG=1.
void applyEnvironment();
}
