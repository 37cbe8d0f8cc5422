#pragma once

#include <QString>

class QWidget;

// The one check a window makes before it uses the secure mail service for an
// account:
//
//     if (!ServiceEnrollGate::ensureEnrolled(address, this))
//         return; // the user cancelled; do not call the service
//
// Returns true at once when the account already holds a service token, or
// when no service is configured (SecureService/BaseUrl empty: nothing is
// asked, and the calls fail as they always did). Otherwise it opens the
// enrollment dialog modally over `parent` and returns true when the device
// was enrolled, false when the user cancelled. Call on the user-interface
// thread.
class ServiceEnrollGate
{
public:
    static bool ensureEnrolled(const QString &address, QWidget *parent);
};
