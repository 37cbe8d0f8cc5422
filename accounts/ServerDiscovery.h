#pragma once

#include "accounts/AccountSetup.h"
#include "accounts/DiscoveredServer.h"
#include "app/ConnectTo.h"
#include "app/OperationResult.h"
#include "app/TransportPolicy.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class QThread;

// Finds the incoming and outgoing servers of an address, asking in turn:
//  1. the provider's configuration document over HTTPS,
//     autoconfig.<domain>/mail/config-v1.1.xml, then
//     <domain>/.well-known/autoconfig/mail/config-v1.1.xml;
//  2. DNS SRV records (_imaps, _imap, _pop3s, _pop3; _submissions,
//     _submission), in priority and weight order, "." meaning not offered;
//  3. the domain of the lowest MX host: its configuration document, then
//     imap.<that domain> and smtp.<that domain>;
//  4. the written guess, pop.<domain> and smtp.<domain> on the default
//     ports, which the login test then tries as it always did.
// IMAP is taken over POP3 wherever both are offered. A source counts only
// when its incoming and outgoing servers accept a connection; one that
// fails, times out or answers nonsense falls to the next, and its reason is
// kept in Found::passed.
//
// Trust: a document fetched over HTTPS with a verified certificate is
// trusted as it stands. What rests on DNS answers without a validated
// answer (AD bit) is marked toConfirm: the user confirms it before any
// password goes to those servers. Nothing is fetched over plain HTTP, and no
// password is sent here; the login test of AccountSetup proves the servers.
//
// run() blocks (the command line); start() runs on a worker thread and
// signalFinished comes on the calling thread; cancel() stops at the next
// step. Nothing below reads the program's settings: the transport policy,
// the nameserver and the HTTPS port are handed in.
class ServerDiscovery : public QObject
{
    Q_OBJECT

public:
    enum Source { NoSource = 0, Autoconfig, WellKnown, DnsSrv, MxDomain, Guess };
    Q_ENUM(Source)

    struct Options
    {
        TransportPolicy policy;
        // Empty: the system's resolver. Else an IPv4 address whose answers
        // also route every connection made for the names found.
        QString nameserver;
        quint16 nameserverPort = 53;
        // Where the configuration documents are fetched (tests serve them on
        // a port of their own).
        quint16 httpsPort = 443;
        // Per DNS attempt, connection and document fetch.
        int timeoutMs = 8000;
        int dnsAttempts = 2;
    };

    struct Found
    {
        Source source = NoSource;
        bool toConfirm = false;
        DiscoveredServer incoming;
        DiscoveredServer outgoing;
        // Where the names found really are, when a nameserver was handed in.
        QList<ConnectTo::Entry> routes;
        // One line per source that gave nothing: "SRV: ...".
        QStringList passed;

        // The login test's request for these servers.
        AccountSetup::Request request(const QString &address, const QString &password) const;
        // `base` with the routes in front.
        TransportPolicy policy(const TransportPolicy &base) const;
    };

    // "autoconfig", "well-known", "srv", "mx", "guess": what mailctl prints.
    static QString sourceName(Source source);

    explicit ServerDiscovery(const Options &options, QObject *parent = nullptr);
    ~ServerDiscovery() override;

    // Codes: Ok (found holds the servers; at worst the written guess);
    // InvalidInput (not a mail address); Busy; Cancelled.
    OperationResult run(const QString &address, Found *found);
    void start(const QString &address);
    void cancel() { m_abort = true; }
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    void signalFinished(const OperationResult &result, const ServerDiscovery::Found &found);

private:
    Found discover(const QString &domain, const QString &address);
    bool fromDocument(const QString &host, const QString &path, const QString &address, Found *found);
    bool fromSrv(const QString &domain, Found *found);
    bool fromGuess(const QString &domain, Found *found);
    bool route(const QString &host, quint16 port, quint16 connectPort, QList<ConnectTo::Entry> *routes, QString *why);
    bool reachable(const DiscoveredServer &server, QList<ConnectTo::Entry> *routes, QString *why);
    bool fetch(const QString &host, const QString &path, QByteArray *body, QString *why);

    Options m_options;
    std::atomic<bool> m_abort{false};
    bool m_running = false;
    QThread *m_worker = nullptr;
};

Q_DECLARE_METATYPE(ServerDiscovery::Found)
