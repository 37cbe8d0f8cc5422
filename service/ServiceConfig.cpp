#include "service/ServiceConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

bool splitHostPort(const QString &text, QString *host, quint16 *port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString h = text.left(colon).trimmed();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    bool ok = false;
    const uint p = text.mid(colon + 1).trimmed().toUInt(&ok);
    if (!ok || p > 65535 || h.isEmpty())
        return false;
    *host = h;
    *port = quint16(p);
    return true;
}

} // namespace

bool ServiceConfig::load(const QString &file, ServiceConfig *config, QStringList *problems)
{
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable()) {
        problems->append(QStringLiteral("cannot read the configuration file %1").arg(file));
        return false;
    }
    QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        problems->append(QStringLiteral("%1 is not a readable INI file").arg(file));
        return false;
    }
    const QDir base = info.absoluteDir();
    auto path = [&](const QString &key, const QString &fallback = QString()) {
        const QString value = ini.value(key, fallback).toString().trimmed();
        return value.isEmpty() ? value : QDir::cleanPath(base.absoluteFilePath(value));
    };
    ServiceConfig c;

    const QString listen = ini.value(QStringLiteral("Server/Listen"), QStringLiteral("127.0.0.1:8443")).toString();
    if (!splitHostPort(listen, &c.listenHost, &c.listenPort)) {
        problems->append(QStringLiteral("Server/Listen must be host:port, not \"%1\"").arg(listen));
    } else {
        c.listenAddress = c.listenHost == QLatin1String("localhost") ? QHostAddress(QHostAddress::LocalHost)
                                                                      : QHostAddress(c.listenHost);
        if (c.listenAddress.isNull())
            problems->append(QStringLiteral("Server/Listen: \"%1\" is not an IP address").arg(c.listenHost));
    }
    const QString metrics = ini.value(QStringLiteral("Server/MetricsListen")).toString().trimmed();
    if (!metrics.isEmpty()) {
        QString host;
        if (!splitHostPort(metrics, &host, &c.metricsPort)) {
            problems->append(QStringLiteral("Server/MetricsListen must be host:port, not \"%1\"").arg(metrics));
        } else {
            c.metricsAddress = host == QLatin1String("localhost") ? QHostAddress(QHostAddress::LocalHost)
                                                                   : QHostAddress(host);
            if (c.metricsAddress.isNull())
                problems->append(QStringLiteral("Server/MetricsListen: \"%1\" is not an IP address").arg(host));
        }
    }
    c.certificateFile = path(QStringLiteral("Server/Certificate"));
    c.privateKeyFile = path(QStringLiteral("Server/PrivateKey"));
    if (c.certificateFile.isEmpty() || c.privateKeyFile.isEmpty())
        problems->append(QStringLiteral("Server/Certificate and Server/PrivateKey (PEM files) are required"));

    bool ok = true;
    const QVariant threads = ini.value(QStringLiteral("Server/Threads"));
    if (threads.isValid()) {
        c.threads = threads.toInt(&ok);
        if (!ok || c.threads < 1 || c.threads > 64)
            problems->append(QStringLiteral("Server/Threads must be a number from 1 to 64"));
    }
    const QVariant timeout = ini.value(QStringLiteral("Server/RequestTimeout"));
    if (timeout.isValid()) {
        const double seconds = timeout.toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 3600)
            problems->append(QStringLiteral("Server/RequestTimeout must be seconds above 0"));
        else
            c.requestTimeoutMs = int(seconds * 1000);
    }
    const QVariant idle = ini.value(QStringLiteral("Server/IdleTimeout"));
    if (idle.isValid()) {
        const double seconds = idle.toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 3600)
            problems->append(QStringLiteral("Server/IdleTimeout must be seconds above 0"));
        else
            c.idleTimeoutMs = int(seconds * 1000);
    }
    const QVariant maxConnectionsValue = ini.value(QStringLiteral("Server/MaxConnections"));
    if (maxConnectionsValue.isValid()) {
        c.maxConnections = maxConnectionsValue.toInt(&ok);
        if (!ok || c.maxConnections < 1 || c.maxConnections > 1000000)
            problems->append(QStringLiteral("Server/MaxConnections must be a number from 1 to 1000000"));
    }
    const QVariant maxConnectionsPerClientValue = ini.value(QStringLiteral("Server/MaxConnectionsPerClient"));
    if (maxConnectionsPerClientValue.isValid()) {
        c.maxConnectionsPerClient = maxConnectionsPerClientValue.toInt(&ok);
        if (!ok || c.maxConnectionsPerClient < 1 || c.maxConnectionsPerClient > 1000000)
            problems->append(QStringLiteral("Server/MaxConnectionsPerClient must be a number from 1 to 1000000"));
    }
    const QVariant drain = ini.value(QStringLiteral("Server/DrainTime"));
    if (drain.isValid()) {
        const double seconds = drain.toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 600)
            problems->append(QStringLiteral("Server/DrainTime must be seconds from 0 to 600"));
        else
            c.drainMs = int(seconds * 1000);
    }

    const QVariant drainDelay = ini.value(QStringLiteral("Server/DrainDelay"));
    if (drainDelay.isValid()) {
        const double seconds = drainDelay.toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 600)
            problems->append(QStringLiteral("Server/DrainDelay must be seconds from 0 to 600"));
        else
            c.drainDelayMs = int(seconds * 1000);
    }

    c.storeUrl = ini.value(QStringLiteral("Store/Url"), c.storeUrl).toString().trimmed();
    if (c.storeUrl.startsWith(QLatin1String("sqlite:"))) {
        const QString p = c.storeUrl.mid(7);
        if (p.isEmpty())
            problems->append(QStringLiteral("Store/Url: sqlite: needs a file path"));
        else
            c.storeUrl = QStringLiteral("sqlite:") + QDir::cleanPath(base.absoluteFilePath(p));
    } else if (!c.storeUrl.startsWith(QLatin1String("postgresql://"))
               && !c.storeUrl.startsWith(QLatin1String("postgres://"))) {
        problems->append(QStringLiteral("Store/Url must be sqlite:PATH or postgresql://user:password@host:port/db"));
    }
    c.masterKeyFile = path(QStringLiteral("Keys/MasterKeyFile"), c.masterKeyFile);

    const QString smtp = ini.value(QStringLiteral("Codes/SmtpServer")).toString().trimmed();
    if (!smtp.isEmpty() && !splitHostPort(smtp, &c.smtpHost, &c.smtpPort))
        problems->append(QStringLiteral("Codes/SmtpServer must be host:port"));
    c.smtpUser = ini.value(QStringLiteral("Codes/SmtpUser")).toString();
    c.smtpPassword = ini.value(QStringLiteral("Codes/SmtpPassword")).toString();
    c.smtpFrom = ini.value(QStringLiteral("Codes/SmtpFrom")).toString().trimmed();
    if (!c.smtpHost.isEmpty() && c.smtpFrom.isEmpty())
        c.smtpFrom = c.smtpUser.contains(QLatin1Char('@')) ? c.smtpUser : QStringLiteral("securemaild@localhost");
    c.extraCaFile = path(QStringLiteral("Codes/ExtraCaFile"));
    c.phoneCommand = ini.value(QStringLiteral("Codes/PhoneCommand")).toString().trimmed();
    const QVariant interval = ini.value(QStringLiteral("Codes/SendInterval"));
    if (interval.isValid()) {
        c.sendInterval = interval.toInt(&ok);
        if (!ok || c.sendInterval < 0 || c.sendInterval > 86400)
            problems->append(QStringLiteral("Codes/SendInterval must be seconds from 0 to 86400"));
    }
    const QVariant perDay = ini.value(QStringLiteral("Codes/SendsPerDay"));
    if (perDay.isValid()) {
        c.sendsPerDay = perDay.toInt(&ok);
        if (!ok || c.sendsPerDay < 1 || c.sendsPerDay > 100000)
            problems->append(QStringLiteral("Codes/SendsPerDay must be a number from 1 to 100000"));
    }
    const QVariant codeSessionsValue = ini.value(QStringLiteral("Codes/Sessions"));
    if (codeSessionsValue.isValid()) {
        c.codeSessions = codeSessionsValue.toInt(&ok);
        if (!ok || c.codeSessions < 1 || c.codeSessions > 64)
            problems->append(QStringLiteral("Codes/Sessions must be a number from 1 to 64"));
    }
    const QVariant codeQueueValue = ini.value(QStringLiteral("Codes/QueueLimit"));
    if (codeQueueValue.isValid()) {
        c.codeQueue = codeQueueValue.toInt(&ok);
        if (!ok || c.codeQueue < 1 || c.codeQueue > 1000000)
            problems->append(QStringLiteral("Codes/QueueLimit must be a number from 1 to 1000000"));
    }
    auto number = [&](const QString &key, int low, int high, int *value) {
        const QVariant v = ini.value(key);
        if (!v.isValid())
            return;
        bool good = false;
        const int n = v.toInt(&good);
        if (!good || n < low || n > high)
            problems->append(QStringLiteral("%1 must be a number from %2 to %3").arg(key).arg(low).arg(high));
        else
            *value = n;
    };
    number(QStringLiteral("Codes/SendsPerClientPerHour"), 1, 1000000, &c.sendsPerClientPerHour);
    number(QStringLiteral("Codes/SendsPerHour"), 1, 10000000, &c.sendsPerHour);
    number(QStringLiteral("Tokens/IdleDays"), 0, 36500, &c.tokenIdleDays);
    number(QStringLiteral("Quotas/LocksPerUser"), 1, 100000000, &c.locksPerUser);
    number(QStringLiteral("Quotas/ContactsPerUser"), 1, 100000000, &c.contactsPerUser);
    number(QStringLiteral("Quotas/RequestsPerMinute"), 0, 1000000, &c.requestsPerMinute);
    const QString proxies = ini.value(QStringLiteral("Server/TrustedProxies")).toStringList().join(QLatin1Char(','));
    for (const QString &part : proxies.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QHostAddress proxy(part.trimmed());
        if (proxy.isNull())
            problems->append(QStringLiteral("Server/TrustedProxies: \"%1\" is not an IP address").arg(part.trimmed()));
        else
            c.trustedProxies.append(proxy);
    }
    c.trustFirstEnrollment = ini.value(QStringLiteral("Development/TrustFirstEnrollment"), false).toBool();
    const QString secretFile = path(QStringLiteral("Development/EnrollmentSecretFile"));
    if (!secretFile.isEmpty()) {
        QFile file(secretFile);
        if (!file.open(QIODevice::ReadOnly)) {
            problems->append(QStringLiteral("cannot read Development/EnrollmentSecretFile %1").arg(secretFile));
        } else if (file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)) {
            problems->append(QStringLiteral("Development/EnrollmentSecretFile %1 is open to others (make it 0600)")
                                 .arg(secretFile));
        } else {
            c.enrollmentSecret = file.readAll().trimmed();
            // Short secrets could be guessed over the loopback port.
            if (c.enrollmentSecret.size() < 20)
                problems->append(QStringLiteral("Development/EnrollmentSecretFile must hold at least 20 characters"));
        }
    }

    *config = c;
    return problems->isEmpty();
}

QString ServiceConfig::keysHelp()
{
    return QStringLiteral(
        "Keys of the INI file given with --config (relative paths are taken from the file's folder):\n"
        "  Server/Listen          host:port to listen on (IP address or localhost); port 0 picks a free one\n"
        "  Server/MetricsListen   host:port of a plain-HTTP /metrics scrape (Prometheus text); unset: none.\n"
        "                         The service port answers /healthz (alive) and /readyz (store usable)\n"
        "  Server/Certificate     PEM certificate (chain) of the service\n"
        "  Server/PrivateKey      PEM private key of that certificate\n"
        "  Server/Threads         worker threads, default one per core\n"
        "  Server/RequestTimeout  seconds a request may take to arrive, default 10\n"
        "  Server/IdleTimeout     seconds an idle keep-alive connection stays open, default 30\n"
        "  Server/MaxConnections  open connections kept in all, default 20000; more are answered 503\n"
        "  Server/MaxConnectionsPerClient  open connections from one client address, default 256\n"
        "  Server/DrainTime       seconds code mails and requests under way may take to finish on SIGTERM,\n"
        "                         default 5\n"
        "  Server/DrainDelay      seconds /readyz answers 503 on SIGTERM before the port closes, default 0;\n"
        "                         more than the balancer's health checks take to mark an instance down\n"
        "  Store/Url              sqlite:PATH (default sqlite:securemaild.sqlite) or\n"
        "                         postgresql://user:password@host:port/db[?host=/socket/folder]\n"
        "  Keys/MasterKeyFile     32 random bytes that seal the users' private keys; created (mode 0600)\n"
        "                         when missing, refused when others may read it\n"
        "  Codes/SmtpServer       host:port that verification-code mail goes through (STARTTLS when offered)\n"
        "  Codes/SmtpUser, Codes/SmtpPassword   optional SMTP login\n"
        "  Codes/SmtpFrom         sender address of code mail\n"
        "  Codes/ExtraCaFile      PEM CA certificates trusted besides the system's for the SMTP server\n"
        "  Codes/PhoneCommand     program run with the arguments NUMBER CODE to send a phone code;\n"
        "                         unset: phone codes are refused\n"
        "  Codes/SendInterval     seconds before another code may go to the same target, default 60\n"
        "  Codes/SendsPerDay      codes one target may get in a day, default 10\n"
        "  Codes/Sessions         code mails sent at once, default 4\n"
        "  Codes/QueueLimit       code mails waiting to be sent, default 1000; beyond it code requests\n"
        "                         are answered 503 with Retry-After\n"
        "  Codes/SendsPerClientPerHour  codes one client address may ask for in an hour, default 20\n"
        "  Codes/SendsPerHour     codes the whole service sends in an hour, default 1000\n"
        "  Server/TrustedProxies  comma-separated IP addresses of load balancers whose X-Forwarded-For\n"
        "                         names the client, and whose connections may start with a PROXY\n"
        "                         protocol header (v1 or v2) naming it; empty: the connection's address\n"
        "                         is the client\n"
        "  Tokens/IdleDays        a device token unused for this many days expires, default 180; 0: never\n"
        "  Quotas/LocksPerUser    locked mails one user may keep, default 100000\n"
        "  Quotas/ContactsPerUser contacts one user may keep, default 5000\n"
        "  Quotas/RequestsPerMinute  calls one user may make in a minute, default 600; 0: no limit\n"
        "  Development/TrustFirstEnrollment  true: a user's first enrollment needs no code (local demos only)\n"
        "  Development/EnrollmentSecretFile  file (mode 0600) of a secret every enrollment must carry as\n"
        "                         enrollSecret; for a service of one profile on a shared machine\n");
}
