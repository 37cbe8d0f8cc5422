#pragma once

#include "app/ClientEnvironment.h"
#include "app/OperationResult.h"
#include "retrieval/ReceivedMailRecord.h"

#include <QObject>
#include <QString>

#include <memory>

class ImapSyncWorker;

// Keeping an IMAP account in step, as "mailctl sync", "mailctl watch" and
// the mail view start it: start() reads what the worker needs (server,
// password, trust, the server's remembered STARTTLS) on the calling thread
// and starts ImapSyncWorker, which connects on its own thread.
//
// Signals arrive on the run's thread, queued, finished() last. Deleting the
// run stops the worker and joins it; what was committed stays.
class ImapSyncRun : public QObject
{
    Q_OBJECT

public:
    // Syncs under `env`: its trust and routing and the key to the stored
    // passwords.
    ImapSyncRun(const QString &address, const ClientEnvironment &env, QObject *parent = nullptr);
    ~ImapSyncRun() override;

    // The account keeps its mail in step with an IMAP server.
    static bool isImapAccount(const QString &address);

    // For tests: a shorter IDLE than the server's limit, another folder
    // for attachments.
    void setIdleSeconds(int seconds) { m_idleSeconds = seconds; }
    void setAttachmentRoot(const QString &folder) { m_attachmentRoot = folder; }
    // For tests: capabilities the server is taken not to offer.
    void setHiddenCapabilities(const QList<QByteArray> &names) { m_hiddenCapabilities = names; }
    // Untagged responses the server sent in the last round's session.
    qint64 responsesRead() const;

    // One round (watch false) or rounds with IDLE until cancel().
    OperationResult start(bool watch = false);
    bool isRunning() const;

public Q_SLOTS:
    void cancel();

Q_SIGNALS:
    void mailStored(const ReceivedMailRecord &record);
    void roundFinished(int stored, const OperationResult &result);
    void idling();
    void finished(int storedCount, const OperationResult &result);

private:
    QString m_address;
    ClientEnvironment m_env;
    int m_idleSeconds = 0;
    QString m_attachmentRoot;
    QList<QByteArray> m_hiddenCapabilities;
    std::unique_ptr<ImapSyncWorker> m_worker;
};
