#include "secure/FormatErrorRelay.h"

#include "accounts/UserNotifier.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QThread>

FormatErrorRelay::FormatErrorRelay()
{
    connect(this, &FormatErrorRelay::signalFormatError, this, &FormatErrorRelay::slotShowFormatError,
            Qt::QueuedConnection);
}

FormatErrorRelay *FormatErrorRelay::instance()
{
    static QMutex mutex;
    static QPointer<FormatErrorRelay> relay;
    QMutexLocker lock(&mutex);
    QCoreApplication *app = QCoreApplication::instance();
    if (!relay && app) {
        relay = new FormatErrorRelay;
        if (QThread::currentThread() == app->thread()) {
            relay->setParent(app);
        } else {
            // A worker may be the first to ask; the relay still belongs to
            // the user-interface thread and goes with the application, which
            // only that thread may reparent to.
            relay->moveToThread(app->thread());
            FormatErrorRelay *made = relay;
            QMetaObject::invokeMethod(made, [made, app] { made->setParent(app); }, Qt::QueuedConnection);
        }
    }
    return relay;
}

void FormatErrorRelay::slotShowFormatError()
{
    UserNotifier::current()->notice(UserNotifier::TitleError, {"msg_content_formatError", "msgContentFormatError"},
                                    UserNotifier::Warning);
}
