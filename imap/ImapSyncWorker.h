#pragma once

#include "app/OperationResult.h"
#include "app/TransportPolicy.h"
#include "imap/ImapResponseParser.h"
#include "retrieval/ReceivedMailRecord.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QThread>

#include <atomic>

class ImapSession;

// Keeps an IMAP account in step on a thread of its own: one sync round, or
// (watching) rounds for as long as it runs, waiting between them in IDLE on
// INBOX. IDLE is issued afresh before the server's 30-minute limit; a lost
// connection is made again after a growing pause (1 s doubling up to a
// minute); a refused login, certificate or TLS ends the watch, since trying
// again would only repeat it.
//
// The worker opens its own database connection on its thread and closes it
// before it ends; it is stopped and joined by its destructor.
class ImapSyncWorker : public QThread
{
    Q_OBJECT

public:
    // Below the 30 minutes after which servers may drop an idle client.
    static constexpr int IdleSeconds = 25 * 60;
    static constexpr int MaxBackoffSeconds = 60;

    struct Setup
    {
        QString address;
        QString password;
        QString host;
        int port = 993;
        // TLS from the first byte; else STARTTLS.
        bool implicitTls = true;
        TransportPolicy policy;
        bool startTlsOfferedBefore = false;
        qint64 maxMessageBytes = ImapResponseParser::DefaultMaxLiteralBytes;
        bool watch = false;
        int idleSeconds = IdleSeconds;
        QString attachmentRoot;
        QList<QByteArray> hiddenCapabilities;
    };

    explicit ImapSyncWorker(const Setup &setup, QObject *parent = nullptr);
    ~ImapSyncWorker() override;

    int storedCount() const { return m_stored.load(); }
    int newCount() const { return m_new.load(); }
    // Untagged responses of the last round's session, its login included.
    qint64 responsesRead() const { return m_responses.load(); }
    OperationResult result() const;

    // The TLS memory key of an IMAP server.
    static QString tlsMemoryKey(const QString &host, int port);

public Q_SLOTS:
    void stop();

Q_SIGNALS:
    void mailStored(const ReceivedMailRecord &record);
    // One per round: mails it stored and how it ended.
    void roundFinished(int stored, const OperationResult &result);
    // Watching: the connection is up and IDLE waits for news.
    void idling();

protected:
    void run() override;

private:
    OperationResult round(ImapSession &session, QSqlDatabase db);
    void setResult(const OperationResult &result);
    bool sleepFor(int seconds);

    Setup m_setup;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_stored{0};
    std::atomic<int> m_new{0};
    std::atomic<qint64> m_responses{0};
    mutable QMutex m_mutex;
    OperationResult m_result;
};
