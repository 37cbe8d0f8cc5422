#pragma once

#include "app/ClientEnvironment.h"
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class ImapSyncRun;

// Push for the windows: while the program runs, every IMAP account keeps a
// watching ImapSyncRun (IDLE on INBOX on its own thread, re-issued before
// the server's limit, reconnected with backoff), so new mail is stored and
// announced within seconds of its arrival.
//
// A watch that ended (a refused login, certificate or TLS: trying again at
// once would only repeat it) leaves the account to the periodic check,
// which restarts it. refresh() is what Check does for a watched account:
// the watch ends its IDLE and starts with a full round (queued changes and
// written mails go to the server), instead of a second sync of the same
// account running beside it.
class ImapPush : public QObject
{
    Q_OBJECT

public:
    explicit ImapPush(const ClientEnvironment &env, QObject *parent = nullptr);
    // Stops every watch and joins its thread.
    ~ImapPush() override;

    // For tests: a shorter IDLE than the server's limit.
    void setIdleSeconds(int seconds) { m_idleSeconds = seconds; }

    // Starts a watch for each IMAP account of `accounts` not watched yet and
    // stops those of accounts no longer listed.
    void watch(const QStringList &accounts);
    bool isWatching(const QString &account) const;
    // A fresh round now: a watch waiting in IDLE is restarted, a stopped
    // one started again; one in the middle of a round is left to it.
    void refresh(const QString &account);
    void stopAll();

Q_SIGNALS:
    // A round of `account` stored `stored` new mails of its inbox, the
    // newest last stored being `lastMailId`.
    void signalMailArrived(const QString &account, int stored, const QString &lastMailId);
    // The watch is in IDLE: news reach it from now on.
    void signalIdling(const QString &account);

private:
    void start(const QString &account);

    ClientEnvironment m_env;
    int m_idleSeconds = 0;
    QHash<QString, QPointer<ImapSyncRun>> m_runs;
    QHash<QString, QString> m_lastStored;
    QSet<QString> m_restart;
    // Accounts whose watch waits in IDLE (not in a round).
    QSet<QString> m_idle;
};
