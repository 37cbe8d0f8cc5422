#pragma once

#include <QObject>

// Hands the "damaged encrypted mail" notice from the receive workers to the
// user-interface thread. The relay lives in the application's thread;
// signalFormatError() may be emitted from any thread and is delivered queued,
// so the notice (a message box in the GUI, a stderr line in mailctl) is
// always made on the user-interface thread, never on a worker.
class FormatErrorRelay : public QObject
{
    Q_OBJECT

public:
    // The relay of the running application, made on first use; null before
    // a QCoreApplication exists.
    static FormatErrorRelay *instance();

Q_SIGNALS:
    void signalFormatError();

private Q_SLOTS:
    // Shows the notice through the installed UserNotifier.
    void slotShowFormatError();

private:
    FormatErrorRelay();
};
