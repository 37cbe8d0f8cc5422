#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

// The service's settings, read once at start from the INI file given with
// --config. load() checks what can be checked without opening anything
// (listen address, files named, store URL form); failures come back as
// one line each for stderr.
struct ServiceConfig
{
    QHostAddress listenAddress;
    QString listenHost;
    quint16 listenPort = 0;
    // Plain-HTTP address of the metrics scrape; null: no metrics port.
    QHostAddress metricsAddress;
    quint16 metricsPort = 0;
    QString certificateFile;
    QString privateKeyFile;
    int threads = 0;                 // 0: one per core
    int requestTimeoutMs = 10000;    // a request must be complete within this
    int idleTimeoutMs = 30000;       // an idle keep-alive connection closes after this
    // Open connections the service keeps, in all and from one client address;
    // over either, a connection is answered 503 and closed. Below the usual
    // descriptor limit of 65536, with room for the store and the mail relay.
    int maxConnections = 20000;
    int maxConnectionsPerClient = 256;
    int drainMs = 5000;              // on SIGTERM, how long code sessions and requests under way may finish
    // On SIGTERM, how long /readyz answers 503 before the listeners close,
    // so a balancer checking it has taken the instance out by then.
    int drainDelayMs = 0;
    QString storeUrl = QStringLiteral("sqlite:securemaild.sqlite");
    QString masterKeyFile = QStringLiteral("securemaild.masterkey");
    QString smtpHost;
    quint16 smtpPort = 0;
    QString smtpUser;
    QString smtpPassword;
    QString smtpFrom;
    QString extraCaFile;
    QString phoneCommand;
    int sendInterval = 60;           // seconds between codes to one target
    int sendsPerDay = 10;            // codes to one target in a day
    int codeSessions = 4;            // code mails sent at once
    int codeQueue = 1000;            // code mails waiting; beyond it requests get 503
    // Code requests need no login, so they are also counted per client
    // address and for the whole service: nobody can make it mail strangers
    // in bulk.
    int sendsPerClientPerHour = 20;
    int sendsPerHour = 1000;
    // Peers whose X-Forwarded-For or PROXY protocol header names the client
    // (load balancers).
    QList<QHostAddress> trustedProxies;
    int tokenIdleDays = 180;         // a device token unused this long expires; 0: never
    int locksPerUser = 100000;
    int contactsPerUser = 5000;
    int requestsPerMinute = 600;     // per user; 0: no limit
    bool trustFirstEnrollment = false;
    // When set, every enrollment must carry this secret (a local service
    // of one profile: only the profile's owner can read the file).
    QByteArray enrollmentSecret;

    // Relative paths in the file resolve against the file's folder.
    static bool load(const QString &file, ServiceConfig *config, QStringList *problems);
    // The keys with their meaning, for --help.
    static QString keysHelp();
};
