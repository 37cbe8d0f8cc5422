/*
 * Lets a caller go on at once when no service is configured or the account is already enrolled;
 * otherwise the dialog's result decides.
 */
#include "secure/ui/ServiceEnrollGate.h"
#include "app/ClientEnvironment.h"

#include "secure/ui/ServiceEnrollDialog.h"
#include "secure/ServiceEnrollment.h"

bool ServiceEnrollGate::ensureEnrolled(const QString &address, QWidget *parent)
{
    if (!ClientEnvironment::fromConfig().hasService() || ServiceEnrollment::isEnrolled(address))
        return true;
    ServiceEnrollDialog dialog(address, parent);
    return dialog.exec() == QDialog::Accepted;
}
