/*
 * Builds account requests with the program's defaults, validates them, optionally tests the SMTP
 * login and then the POP3 or IMAP login, and creates the account through getUserAccountInfo. run()
 * and start() share begin() for validation and the duplicate check, and complete() for creation.
 * start() runs runTests() on a QThread and calls complete() from the thread's finished signal back
 * on this object's thread. m_running refuses a second setup until finish() clears it and emits
 * signalFinished. Cancelling sets the atomic m_abort, which the sessions read, and cancels the
 * SMTP session registered under m_sessionMutex.
 */
#include "accounts/AccountSetup.h"
#include "accounts/AccountSettingsStore.h"
#include "app/LogCategories.h"

#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "accounts/ImapAccount.h"
#include "accounts/SmtpTlsMemory.h"
#include "component/Pop3Session.h"
#include "compose/SmtpSession.h"
#include "imap/ImapSession.h"
#include "imap/ImapSyncWorker.h"
#include "retrieval/Pop3TlsMemory.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QThread>

namespace {

// Fills the fields neither page asks for and leaves the servers to the caller; the address is
// trimmed so the domain split sees no blanks.
AccountSettings defaults(const QString &address)
{
    AccountSettings s;
    s.mailtype = QLatin1String(AccountSetup::DefaultMailType);
    s.mailaddress = address.trimmed();
    s.recport = QString::number(AccountSetup::DefaultPop3Port);
    s.sendport = QString::number(AccountSetup::DefaultSmtpPort);
    s.settime = AccountSetup::DefaultAutomaticCheck;
    s.interval = QString::number(AccountSetup::DefaultIntervalMinutes);
    return s;
}

// Unlike the store's port(), this also rejects 0: " 587 " gives 587, while "0", "70000" and "abc"
// give 0, which callers treat as invalid.
quint16 portOf(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= 1 && n <= 65535 ? quint16(n) : 0;
}

// The default IMAP port means TLS from the first byte even with recssl off; any other port without
// recssl uses STARTTLS.
ImapAccount::Tls imapTls(const AccountSetup::Request &request)
{
    return request.settings.recssl || portOf(request.settings.recport) == ImapAccount::DefaultPort
        ? ImapAccount::ImplicitTls
        : ImapAccount::StartTls;
}

} // namespace

AccountSetup::Request AccountSetup::automatic(const QString &address, const QString &password)
{
    Request r;
    r.settings = defaults(address);
    const QString domain = r.settings.mailaddress.section(QLatin1Char('@'), 1);
    r.settings.recserver = QStringLiteral("pop.") + domain;
    r.settings.sendserver = QStringLiteral("smtp.") + domain;
    r.password = password;
    r.incomingTest = true;
    return r;
}

AccountSetup::Request AccountSetup::manual(const QString &mailType, const QString &address, const QString &password,
                                          const QString &recServer, const QString &recPort,
                                          const QString &sendServer, const QString &sendPort, bool recTls,
                                          bool sendTls)
{
    // tlsPort becomes the typed outgoing port, so the TLS step retries that same port; an
    // unreadable port gives 0, which check() then refuses.
    Request r = withServers(address, password, recServer, recPort, sendServer, sendPort);
    r.settings.mailtype = mailType;
    r.settings.recssl = recTls;
    r.settings.sendssl = sendTls;
    r.tlsPort = portOf(sendPort);
    r.incomingTest = true;
    // Only an exact ImapMailType match makes an IMAP request; any other mail type is stored as
    // given.
    r.imap = mailType == QLatin1String(ImapMailType);
    return r;
}

AccountSetup::Request AccountSetup::withServers(const QString &address, const QString &password,
                                               const QString &recServer, const QString &recPort,
                                               const QString &sendServer, const QString &sendPort)
{
    // incomingTest stays false and tlsPort keeps its default, so only the SMTP login is tested
    // unless the caller changes them.
    Request r;
    r.settings = defaults(address);
    r.settings.recserver = recServer.trimmed();
    r.settings.recport = recPort.trimmed();
    r.settings.sendserver = sendServer.trimmed();
    r.settings.sendport = sendPort.trimmed();
    r.password = password;
    return r;
}

AccountSetup::AccountSetup(const TransportPolicy &policy, QObject *parent)
    : QObject(parent)
    , m_policy(policy)
{
}

// The worker lambda captures this, so the test is cancelled and the thread joined before the
// object goes away.
AccountSetup::~AccountSetup()
{
    if (m_worker) {
        cancel();
        m_worker->wait();
        delete m_worker;
    }
}

void AccountSetup::setTimeouts(int connectionMs, int responseMs)
{
    m_connectionTimeout = connectionMs;
    m_responseTimeout = responseMs;
}

// The checks run in a fixed order and the first failure is returned. `address` receives the
// trimmed address only when the address check passes.
OperationResult AccountSetup::check(const Request &request, QString *address)
{
    const QString operation = QStringLiteral("add account");
    QString reason;
    if (!AccountAddress::validate(request.settings.mailaddress, address, &reason))
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("invalid account address \"%1\": %2")
                                            .arg(request.settings.mailaddress, reason));
    if (request.password.isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no password"));
    if (request.settings.sendserver.isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, operation, QStringLiteral("no SMTP server"));
    // A zero tlsPort, e.g. from manual() with an unreadable port, fails here too, although the
    // message names the typed port.
    if (!portOf(request.settings.sendport) || !request.tlsPort)
        return OperationResult::failure(OperationResult::InvalidInput, operation,
                                        QStringLiteral("invalid SMTP port \"%1\"").arg(request.settings.sendport));
    const QString incoming = request.imap ? QStringLiteral("IMAP") : QStringLiteral("POP3");
    // An IMAP account is kept in step with its server: without one there is
    // nothing to sync, tested or not.
    if ((request.incomingTest && request.loginTest) || request.imap) {
        // The incoming server is required only when it will be tested, or for IMAP, where it is
        // always needed.
        if (request.settings.recserver.trimmed().isEmpty())
            return OperationResult::failure(OperationResult::InvalidInput, operation,
                                            QStringLiteral("no %1 server").arg(incoming));
        if (!portOf(request.settings.recport))
            return OperationResult::failure(OperationResult::InvalidInput, operation,
                                            QStringLiteral("invalid %1 port \"%2\"").arg(incoming, request.settings.recport));
    }
    return OperationResult::success();
}

// The outgoing test comes first; if it fails, the result comes back at once with failedStep
// Outgoing and the incoming server is never contacted. The session pointer is published under the
// mutex only while open() runs, so cancel() on another thread can interrupt it but never reaches a
// destroyed session.
AccountSetup::Tested AccountSetup::runTests(const Request &request)
{
    Tested tested;
    const QString user = request.settings.mailaddress.trimmed();
    {
        SmtpSession session(request.settings.sendserver, user, request.password);
        session.setTransportPolicy(m_policy);
        const quint16 port = portOf(request.settings.sendport);
        session.setAccountSettings(port, request.settings.sendssl);
        session.setFallbackPorts(port, request.tlsPort);
        if (m_connectionTimeout >= 0 && m_responseTimeout >= 0)
            session.setTimeouts(m_connectionTimeout, m_responseTimeout);
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            m_session = &session;
        }
        // Checking m_abort here skips open() when cancel() came before the session was registered.
        const bool loggedIn = !m_abort && session.open() == SmtpSession::LoggedIn;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            m_session = nullptr;
        }
        // The ports that offered STARTTLS are copied even on failure, but they are stored only
        // after the account is created.
        tested.startTlsPorts = session.startTlsOfferedPorts();
        if (loggedIn) {
            session.client()->quit();
        } else {
            // A cancelled run reports Cancelled instead of whatever error the interrupted session
            // produced.
            const OperationResult failed = m_abort
                ? OperationResult::failure(OperationResult::Cancelled, QStringLiteral("SMTP login test"),
                                           QStringLiteral("cancelled"))
                : session.result();
            tested.result = {failed.code, QStringLiteral("SMTP login test for %1: %2").arg(user, failed.message)};
            tested.failedStep = Outgoing;
            return tested;
        }
    }
    if (!request.incomingTest)
        return tested;
    return request.imap ? testImap(request, tested) : testPop3(request, tested);
}

AccountSetup::Tested AccountSetup::testPop3(const Request &request, Tested tested)
{
    const QString user = request.settings.mailaddress.trimmed();
    // A new account's first contact: the password goes only over TLS,
    // unless plain was allowed for this host.
    const QString host = request.settings.recserver.trimmed();
    const quint16 port = portOf(request.settings.recport);
    Pop3Session::Settings settings;
    settings.policy = m_policy;
    settings.abort = &m_abort;
    // Port 995 counts as TLS from the first byte. Otherwise STARTTLS is required, or only used
    // when offered if the policy allows plain for this host.
    if (request.settings.recssl || port == 995)
        settings.tlsMode = Pop3Session::TlsMode::Implicit;
    else
        settings.tlsMode = m_policy.allowsPlain(host) ? Pop3Session::TlsMode::StartTlsWhenOffered
                                                      : Pop3Session::TlsMode::StartTlsRequired;
    if (m_connectionTimeout >= 0 && m_responseTimeout >= 0) {
        // Milliseconds become whole seconds with a floor of 1: 2500 ms gives 2 and 300 ms gives 1.
        // With no timeouts set, the session keeps its own defaults.
        settings.connectSeconds = qMax(1, m_connectionTimeout / 1000);
        settings.stallSeconds = qMax(1, m_responseTimeout / 1000);
    }
    Pop3Session pop3;
    OperationResult opened = m_abort ? OperationResult::failure(OperationResult::Cancelled, QStringLiteral("POP3 login test"),
                                                                 QStringLiteral("cancelled"))
                                     : pop3.open(user, request.password, host, port, settings);
    // Read before close(), so the STLS observation survives a failed login.
    tested.stlsOffered = pop3.stlsOffered();
    pop3.close();
    // An abort during open() can surface as a different error; it is reported as Cancelled, but
    // only when the open actually failed.
    if (m_abort && !opened)
        opened = OperationResult::failure(OperationResult::Cancelled, QStringLiteral("POP3 login test"),
                                          QStringLiteral("cancelled"));
    if (!opened) {
        QString message = opened.message;
        // The hint is added only when the policy does not yet allow plain for this host, pointing
        // at the setting that would.
        if (opened.code == OperationResult::TlsRequired && !m_policy.allowsPlain(host))
            message += QStringLiteral(" (plain sign-in can be allowed for %1 in the settings)").arg(host);
        tested.result = {opened.code, QStringLiteral("POP3 login test for %1: %2").arg(user, message)};
        tested.failedStep = Incoming;
    }
    return tested;
}

// Follows the same sequence as testPop3 with an IMAP session; its TLS mode comes from imapTls(),
// the same rule complete() records with the account.
AccountSetup::Tested AccountSetup::testImap(const Request &request, Tested tested)
{
    const QString user = request.settings.mailaddress.trimmed();
    const QString host = request.settings.recserver.trimmed();
    const quint16 port = portOf(request.settings.recport);
    ImapSession::Settings settings;
    settings.policy = m_policy;
    settings.abort = &m_abort;
    settings.tlsMode = imapTls(request) == ImapAccount::ImplicitTls ? ImapSession::TlsMode::Implicit
                                                                    : ImapSession::TlsMode::StartTls;
    if (m_connectionTimeout >= 0 && m_responseTimeout >= 0) {
        settings.connectSeconds = qMax(1, m_connectionTimeout / 1000);
        settings.stallSeconds = qMax(1, m_responseTimeout / 1000);
    }
    const auto cancelled = [] {
        return OperationResult::failure(OperationResult::Cancelled, QStringLiteral("IMAP login test"),
                                        QStringLiteral("cancelled"));
    };
    ImapSession imap;
    OperationResult opened = m_abort ? cancelled() : imap.open(user, request.password, host, port, settings);
    tested.stlsOffered = imap.startTlsOffered();
    imap.close();
    if (m_abort && !opened)
        opened = cancelled();
    if (!opened) {
        QString message = opened.message;
        if (opened.code == OperationResult::TlsRequired && !m_policy.allowsPlain(host))
            message += QStringLiteral(" (plain sign-in can be allowed for %1 in the settings)").arg(host);
        tested.result = {opened.code, QStringLiteral("IMAP login test for %1: %2").arg(user, message)};
        tested.failedStep = Incoming;
    }
    return tested;
}

// Runs the tests synchronously, without check(), without the m_running guard and without creating
// anything; incomingTest still decides whether the incoming server is tried.
OperationResult AccountSetup::testLogin(const Request &request)
{
    m_abort = false;
    const Tested tested = runTests(request);
    m_failedStep = tested.failedStep;
    return tested.result;
}

OperationResult AccountSetup::finish(const OperationResult &result)
{
    if (!result)
        qCDebug(lcAccounts) << "account setup:" << result.message;
    m_running = false;
    Q_EMIT signalFinished(result);
    return result;
}

// Resets the per-run state before validating. The key check comes after check(), so *address
// already holds the trimmed address for its message.
OperationResult AccountSetup::begin(const Request &request, QString *address, bool *test)
{
    m_failedStep = NoStep;
    m_abort = false;
    const OperationResult checked = check(request, address);
    if (!checked)
        return checked;
    if (request.storedValueKey.isEmpty())
        return OperationResult::failure(OperationResult::InvalidInput, QStringLiteral("add account %1").arg(*address),
                                        QStringLiteral("no stored-value key"));
    // A listed address is refused by createAccount (with its notice) before
    // anyone waits for a server.
    *test = request.loginTest && !getUserAccountInfo().loadAccountList().contains(*address);
    return OperationResult::success();
}

// After a failed test nothing is created and the test result is the final one. Otherwise the
// settings are copied with the trimmed address and the encoded password, leaving the request
// itself unchanged.
OperationResult AccountSetup::complete(const Request &request, const QString &address, const Tested &tested,
                                       bool wasTested)
{
    if (wasTested) {
        m_failedStep = tested.failedStep;
        Q_EMIT signalLoginTested(tested.result);
        if (!tested.result)
            return finish(tested.result);
    }
    AccountSettings settings = request.settings;
    settings.mailaddress = address;
    settings.password = getUserAccountInfo::encodeStoredValue(request.password, request.storedValueKey);
    if (request.imap)
        settings.mailtype = QLatin1String(ImapMailType);
    getUserAccountInfo store;
    OperationResult created = store.createAccount(settings);
    if (created && request.imap) {
        // The kind lives beside the written tables; without it the account
        // would be taken for a POP3 one, so it is all or nothing.
        ImapAccount kind;
        kind.host = settings.recserver.trimmed();
        kind.port = portOf(settings.recport);
        kind.tls = imapTls(request);
        QString error;
        if (!ImapAccount::save(getUserAccountInfo::openAccountDatabase(address), kind, &error)) {
            // Removing the account just created keeps creation all or nothing, as StorageFailed
            // promises.
            store.removeAccount(address);
            created = OperationResult::failure(OperationResult::StorageFailed, QStringLiteral("add account %1").arg(address),
                                               QStringLiteral("cannot record the IMAP server: %1").arg(error));
        }
    }
    if (created) {
        // Into the desktop keyring at once, when there is one.
        AccountSettingsStore(address).setPassword(request.password, request.storedValueKey);
        // What the servers offered is recorded only when a test actually ran. IMAP and POP3 keep
        // the STLS note under different keys; a POP3 host pop.example.org on port 995 gets the key
        // "pop.example.org:995".
        if (wasTested) {
            QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address);
            SmtpTlsMemory::remember(db, settings.sendserver, tested.startTlsPorts);
            const QString recHost = settings.recserver.trimmed();
            const quint16 recPort = portOf(settings.recport);
            if (tested.stlsOffered)
                Pop3TlsMemory::rememberStlsOffered(db, request.imap ? ImapSyncWorker::tlsMemoryKey(recHost, recPort)
                                                                    : QStringLiteral("%1:%2").arg(recHost).arg(recPort));
        }
        Q_EMIT signalAccountCreated(address);
    }
    return finish(created);
}

// This refusal returns without finish(), so it neither clears m_running nor emits signalFinished
// for the setup already running.
OperationResult AccountSetup::run(const Request &request)
{
    if (m_running)
        return OperationResult::failure(OperationResult::Busy, QStringLiteral("add account"),
                                        QStringLiteral("refused: another account setup is still running"));
    m_running = true;
    QString address;
    bool test = false;
    const OperationResult begun = begin(request, &address, &test);
    if (!begun)
        return finish(begun);
    // Without a test an empty Tested goes to complete(), which ignores it because wasTested is
    // false.
    const Tested tested = test ? runTests(request) : Tested();
    return complete(request, address, tested, test);
}

void AccountSetup::start(const Request &request)
{
    // Unlike run(), the refusal comes as signalFinished, and m_running stays set for the setup in
    // progress.
    if (m_running) {
        Q_EMIT signalFinished(OperationResult::failure(OperationResult::Busy, QStringLiteral("add account"),
                                                       QStringLiteral("refused: another account setup is still running")));
        return;
    }
    m_running = true;
    QString address;
    bool test = false;
    const OperationResult begun = begin(request, &address, &test);
    if (!begun) {
        finish(begun);
        return;
    }
    if (!test) {
        complete(request, address, Tested(), false);
        return;
    }
    // The outcome is shared between the worker lambda and the finished handler, so it lives as
    // long as either; each holds its own copy of the request.
    auto outcome = std::make_shared<Tested>();
    m_worker = QThread::create([this, request, outcome] { *outcome = runTests(request); });
    // With this object as context, the handler runs on this object's thread after runTests() has
    // returned, so complete() does the storage work there.
    connect(m_worker, &QThread::finished, this, [this, request, address, outcome] {
        m_worker->deleteLater();
        m_worker = nullptr;
        complete(request, address, *outcome, true);
    });
    m_worker->start();
}

// Only the SMTP session is cancelled directly; the incoming sessions see m_abort through the
// pointer in their settings.
void AccountSetup::cancel()
{
    if (!m_running)
        return;
    m_abort = true;
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (m_session)
        m_session->cancel();
}
