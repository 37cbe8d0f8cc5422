#pragma once

#include "ServerHarness.h"

#include <QString>

// Enrolls an account of the current profile with the harness's secure mail
// service through the core use case, with the code the service mailed to the
// account's Dovecot mailbox; false with a reason on failure.
namespace ServiceTestSupport {
bool enroll(const ServerHarness &servers, const QString &address, QString *why);
}
