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
    int drainMs = 5000;              // on SIGTERM, how long code sessions under way may finish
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
    bool trustFirstEnrollment = false;

    // Relative paths in the file resolve against the file's folder.
    static bool load(const QString &file, ServiceConfig *config, QStringList *problems);
    // The keys with their meaning, for --help.
    static QString keysHelp();
};
