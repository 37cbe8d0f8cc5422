// securemaild: the secure mail service (keys, locks, security codes,
// verification codes and contacts of the mail client's users) over HTTPS.
#include "app/LogCategories.h"
#include "service/CodeSender.h"
#include "service/ConnectionLimits.h"
#include "service/MasterKey.h"
#include "service/MetricsServer.h"
#include "service/ServiceMetrics.h"
#include "service/SecretHash.h"
#include "service/ServiceConfig.h"
#include "service/ServiceStore.h"
#include "service/ServiceWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Self-pipe for stopping: the signal handler writes to index 1, and a QSocketNotifier on index 0
// runs the stop logic in the event loop rather than in signal context.
int stopPipe[2] = {-1, -1};

// Only write(), which may be called from a signal handler; the byte's value does not matter, only
// that the read end becomes readable.
void onStopSignal(int)
{
    // The flush pushes each line out at once, whatever buffering stderr has been given.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
}

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool loadTls(const ServiceConfig &config, QSslConfiguration *tls, QString *problem)
{
    // Every PEM certificate in the file is kept, so the file can carry the full chain the server
    // presents.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(config.certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *problem = QStringLiteral("no PEM certificate in %1").arg(config.certificateFile);
        return false;
    }
    QFile keyFile(config.privateKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read the private key %1").arg(config.privateKeyFile);
        return false;
    }
    const QByteArray pem = keyFile.readAll();
    // The key is tried as RSA first and then as EC; any other key type ends in the error below.
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *problem = QStringLiteral("no usable PEM private key in %1").arg(config.privateKeyFile);
        return false;
    }
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificateChain(chain);
    c.setPrivateKey(key);
    c.setProtocol(QSsl::TlsV1_2OrLater);
    // Forward secrecy only: a key exchange by (EC)DHE, so a recorded session
    // stays closed even if the server key leaks later. TLS 1.3 suites all are.
    QList<QSslCipher> ciphers;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        const bool tls13 = cipher.protocol() == QSsl::TlsV1_3;
        const bool ephemeral = cipher.keyExchangeMethod().startsWith(QLatin1String("ECDH"))
            || cipher.keyExchangeMethod().startsWith(QLatin1String("DH"));
        // Each TLS 1.3 suite is kept. A TLS 1.2 suite is kept only with a DH or ECDH key exchange
        // and at least 128 bits, so a suite with plain RSA key exchange is dropped. Suites for
        // older protocols are never kept.
        if (tls13 || (ephemeral && cipher.protocol() == QSsl::TlsV1_2 && cipher.usedBits() >= 128))
            ciphers << cipher;
    }
    c.setCiphers(ciphers);
    // The server asks no client for a certificate.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    *tls = c;
    return true;
}

// Connections take descriptors: the soft limit goes up to the hard one,
// and the connection cap stays below it with room for the store, the
// listening sockets and the mail relay.
int connectionCap(int configured)
{
    // Worked example: with a hard limit of 4096, the soft limit is raised to 4096 and the cap
    // becomes min(configured, 3840). With a limit of 512 or less, or an unlimited one, the
    // configured value is returned unchanged.
    constexpr rlim_t Reserve = 256;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return configured;
    // The result of setrlimit is not checked; the second getrlimit reads back whatever limit
    // really applies.
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur <= Reserve * 2)
        return configured;
    return int(qMin<rlim_t>(rlim_t(configured), limit.rlim_cur - Reserve));
}

// The store as the log may show it: no password.
QString storeDescription(const QString &url)
{
    // A sqlite: URL names a file and is shown unchanged; any other URL is parsed and has its
    // password removed before it is printed.
    if (url.startsWith(QLatin1String("sqlite:")))
        return url;
    QUrl u(url);
    u.setPassword(QString());
    return u.toString();
}

} // namespace

int main(int argc, char **argv)
{
    // Whatever the service creates (store, keys) is its own alone.
    ::umask(077);
    // Qt's own poll loop instead of GLib's: GLib wakes its loop through an
    // eventfd write on every posted event and socket-notifier change, a few
    // system calls per request that the plain loop does not make.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    LogCategories::applyEnvironment();
    QCoreApplication::setApplicationName(QStringLiteral("securemaild"));
    const QStringList args = QCoreApplication::arguments();
    QString configFile;
    // An argument other than --help or a --config that has a value after it stops the program with
    // status 2; so does a trailing --config with no file.
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--help") || args.at(i) == QLatin1String("-h")) {
            std::printf("Usage: securemaild --config FILE\n\n%s", ServiceConfig::keysHelp().toLocal8Bit().constData());
            return 0;
        }
        if (args.at(i) == QLatin1String("--config") && i + 1 < args.size()) {
            configFile = args.at(++i);
            continue;
        }
        say(QStringLiteral("securemaild: unknown argument %1 (see --help)").arg(args.at(i)));
        return 2;
    }
    if (configFile.isEmpty()) {
        say(QStringLiteral("securemaild: --config FILE is required (see --help)"));
        return 2;
    }

    ServiceConfig config;
    QStringList problems;
    if (!ServiceConfig::load(configFile, &config, &problems)) {
        for (const QString &p : problems)
            say(QStringLiteral("securemaild: ") + p);
        return 2;
    }
    QString problem;
    QSslConfiguration tls;
    if (!loadTls(config, &tls, &problem)) {
        say(QStringLiteral("securemaild: ") + problem);
        return 2;
    }
    MasterKey masterKey;
    if (!MasterKey::loadOrCreate(config.masterKeyFile, &masterKey, &problem)) {
        say(QStringLiteral("securemaild: ") + problem);
        return 2;
    }
    {
        ServiceStore store;
        if (!store.open(config.storeUrl, QStringLiteral("migration"), &problem) || !store.migrate(&problem)) {
            say(QStringLiteral("securemaild: ") + problem);
            return 2;
        }
        // Security-code hashes of earlier versions were not keyed: key them
        // now, without the codes, so a copied store gives none of them.
        QList<QPair<QString, QString>> codes;
        if (!store.safeCodes(&codes)) {
            say(QStringLiteral("securemaild: cannot read the security codes of the store"));
            return 2;
        }
        int keyed = 0;
        for (const auto &row : codes) {
            // A row is skipped when wrapping gives an empty result; `keyed` counts only the rows
            // whose replacement succeeded.
            const QString wrapped = SecretHash::wrapUnkeyed(masterKey, row.first, row.second);
            if (!wrapped.isEmpty() && store.replaceSafeCode(row.first, row.second, wrapped))
                ++keyed;
        }
        if (keyed > 0)
            say(QStringLiteral("store: %1 security-code hashes keyed with the master key").arg(keyed));
        say(QStringLiteral("store: %1 at %2, schema version %3")
                .arg(store.kindName(), storeDescription(config.storeUrl))
                .arg(ServiceStore::SchemaVersion));
    }
    if (config.trustFirstEnrollment)
        say(QStringLiteral("WARNING: Development/TrustFirstEnrollment is on: a user's first enrollment needs no "
                           "code. Use this for local demos only."));
    if (config.smtpHost.isEmpty())
        say(QStringLiteral("warning: Codes/SmtpServer is not set; no code mail can be sent"));

    // A positive Threads setting wins; otherwise one thread per core is used, and at least one.
    const int threads = config.threads > 0 ? config.threads : qMax(1, QThread::idealThreadCount());
    QList<int> sockets;
    quint16 port = 0;
    // Binding every socket before any thread starts makes a busy port fail the whole start, before
    // any store connection opens; worker i later takes sockets.at(i).
    if (!ServiceWorker::openListenSockets(config.listenAddress, config.listenPort, threads, &sockets, &port, &problem)) {
        say(QStringLiteral("securemaild: ") + problem);
        return 2;
    }

    const int maxConnections = connectionCap(config.maxConnections);
    if (maxConnections < config.maxConnections)
        say(QStringLiteral("warning: at most %1 connections: the descriptor limit allows no more").arg(maxConnections));
    ConnectionLimits limits(maxConnections, config.maxConnectionsPerClient);
    CodeSender sender(config);
    ServiceMetrics metrics;
    // The readings capture `limits` by reference. `metrics` is declared after `limits`, so it is
    // destroyed first and the lambdas never outlive what they read.
    metrics.addReading(QStringLiteral("securemaild_open_connections"), QStringLiteral("gauge"),
                       QStringLiteral("Connections open now."), [&limits] { return qint64(limits.open()); });
    metrics.addReading(QStringLiteral("securemaild_connections_refused_total"), QStringLiteral("counter"),
                       QStringLiteral("Connections refused by the connection limits."),
                       [&limits] { return limits.refused(); });
    std::unique_ptr<MetricsServer> metricsServer;
    if (!config.metricsAddress.isNull()) {
        metricsServer = std::make_unique<MetricsServer>(&metrics);
        // Parented to the metrics server, so the listener is deleted with it.
        auto *tcp = new QTcpServer(metricsServer.get());
        if (!tcp->listen(config.metricsAddress, config.metricsPort)) {
            say(QStringLiteral("securemaild: cannot listen for metrics on %1:%2: %3")
                    .arg(config.metricsAddress.toString())
                    .arg(config.metricsPort)
                    .arg(tcp->errorString()));
            return 2;
        }
        metricsServer->bind(tcp);
        say(QStringLiteral("metrics on %1:%2").arg(config.metricsAddress.toString()).arg(tcp->serverPort()));
    }
    // The workers are declared after sender, limits and metrics, so they are destroyed before
    // those objects they point to.
    std::vector<std::unique_ptr<ServiceWorker>> workers;
    std::atomic<bool> stopping{false};
    for (int i = 0; i < threads; ++i) {
        workers.push_back(
            std::make_unique<ServiceWorker>(i, sockets.at(i), config, masterKey, tls, &sender, &limits));
        workers.back()->setMetrics(&metrics);
        workers.back()->setDraining(&stopping);
        workers.back()->start();
    }
    bool serving = true;
    // Every worker is awaited, even after one has failed, so each problem is printed and no thread
    // is still starting when the cleanup below runs.
    for (auto &worker : workers) {
        if (!worker->waitUntilServing(&problem)) {
            say(QStringLiteral("securemaild: ") + problem);
            serving = false;
        }
    }
    if (!serving) {
        for (auto &worker : workers) {
            worker->quit();
            worker->wait();
        }
        return 2;
    }
    const QString host = config.listenAddress.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(config.listenAddress.toString())
        : config.listenAddress.toString();
    say(QStringLiteral("listening on %1:%2 (%3 threads)").arg(host).arg(port).arg(threads));

    // The handlers are installed only when the pipe exists.
    if (::pipe(stopPipe) == 0) {
        std::signal(SIGTERM, onStopSignal);
        std::signal(SIGINT, onStopSignal);
    }
    // With SIGPIPE ignored, a write to a connection the peer has closed returns an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    // Stopping: /readyz says so first, so the balancer sends nothing new;
    // then the port closes and the requests under way finish (bounded by
    // the drain time) before the threads go.
    QElapsedTimer draining;
    QTimer drainPoll;
    drainPoll.setInterval(50);
    QObject::connect(&drainPoll, &QTimer::timeout, &app, [&] {
        // The loop quits once no connection is open, or once drainDelayMs + drainMs have passed
        // since the signal. For example, a delay of 5000 and a drain of 10000 end the loop at most
        // 15 s after the signal.
        if (limits.open() == 0 || draining.elapsed() >= config.drainDelayMs + config.drainMs)
            app.quit();
    });
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        // The byte is never read from the pipe, so the notifier would fire again and again. It is
        // turned off at once, and exchange() lets only the first activation go on.
        stopNotifier.setEnabled(false);
        if (stopping.exchange(true))
            return;
        draining.start();
        // During the delay `stopping` is already true for the servers, but the sockets still
        // accept; only after the delay do they close and the drain polling begin.
        QTimer::singleShot(config.drainDelayMs, &app, [&] {
            for (auto &worker : workers)
                worker->stopListening();
            drainPoll.start();
        });
    });
    const int code = app.exec();
    // Each event loop is stopped and its thread joined before the sender stops, so no worker still
    // uses it.
    for (auto &worker : workers) {
        worker->quit();
        worker->wait();
    }
    // Bounded by the drain time, whatever the mail relay does.
    sender.stop();
    say(QStringLiteral("stopped"));
    return code;
}
