/*
 * enroll drives ServiceEnrollment through its two steps. start asks the service to send a code,
 * the code is then read from the account's mail through ServiceHarness, and finish submits it.
 * Each step waits up to 30 seconds for its signal and fails with the OperationResult message, or a
 * fixed reason if no signal came.
 */
#include "ServiceTestSupport.h"
#include "app/ClientEnvironment.h"

#include "ServiceHarness.h"

#include "secure/ServiceEnrollment.h"

#include <QSignalSpy>

namespace ServiceTestSupport {

bool enroll(const ServerHarness &servers, const QString &address, QString *why)
{
    // The mail files present beforehand are handed to waitForCode with the address.
    const QStringList before = ServiceHarness::mailFiles(servers, address);
    ServiceEnrollment enrollment(ClientEnvironment::fromConfig());
    QSignalSpy sent(&enrollment, &ServiceEnrollment::signalCodeSent);
    enrollment.start(address);
    // A signal can come with a false result; its message then becomes the reason.
    if (!sent.wait(30000) || !sent.first().first().value<OperationResult>()) {
        *why = sent.isEmpty() ? QStringLiteral("no answer to start")
                              : sent.first().first().value<OperationResult>().message;
        return false;
    }
    const QString code = ServiceHarness::waitForCode(servers, address, before);
    if (code.isEmpty()) {
        *why = QStringLiteral("no code arrived for %1").arg(address);
        return false;
    }
    QSignalSpy finished(&enrollment, &ServiceEnrollment::signalFinished);
    enrollment.finish(address, code);
    if (!finished.wait(30000) || !finished.first().first().value<OperationResult>()) {
        *why = finished.isEmpty() ? QStringLiteral("no answer to finish")
                                  : finished.first().first().value<OperationResult>().message;
        return false;
    }
    return true;
}

} // namespace ServiceTestSupport
