#pragma once

#include "service/AccessLog.h"
#include "service/MasterKey.h"
#include "service/RateLimiter.h"
#include "service/ServiceConfig.h"
#include "service/ServiceReply.h"
#include "service/ServiceStore.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class CodeSender;
class ConnectionLimits;
class QSslServer;
class RequestQuery;
class ServiceMetrics;

// The HTTPS front of the service on one thread: every call of the mail
// client under /MailServer/, each acting only for the user whose device
// token came with it. One object per worker thread, with that thread's
// store connection.
class ServiceServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // A verification or enrollment code lives ten minutes and survives five
    // wrong tries, so six digits cannot be guessed in its lifetime.
    static constexpr int CodeLifetime = 10 * 60;
    static constexpr int CodeFailures = 5;
    // How long a right security code or reset verification lets a new
    // security code be set.
    static constexpr int ProofLifetime = 10 * 60;
    // How long a right security code entered on a device lets that device
    // unlock mail.
    static constexpr int CodeUseLifetime = 5 * 60;
    static constexpr int MaxMailIdLength = 128;
    static constexpr int MaxMailIds = 1000;
    static constexpr int MaxAddressLength = 254;
    static constexpr int MaxTextLength = 256;
    // An Ed25519 key with a Curve25519 subkey and a few user ids is well
    // under 2 KB; the limits leave room for more ids and signatures while
    // the base64 form still fits the 8 KB request line.
    static constexpr int MaxOpenPgpKeyBytes = 4096;
    static constexpr int MaxKeyBackupBytes = 5 * 1024;
    // Publications and backups a user may write in a day: keys change
    // rarely, so more is a loop or abuse.
    static constexpr int KeyWritesPerDay = 50;
    // After a failed accept (no descriptor left), how long until the next try.
    static constexpr int AcceptPauseMs = 200;

    ServiceServer(const ServiceConfig &config, const MasterKey &masterKey, ServiceStore *store, CodeSender *sender,
                  QObject *parent = nullptr);

    // Requests, limits and codes are counted there (may be null).
    void setMetrics(ServiceMetrics *metrics) { m_metrics = metrics; }
    // While set, /readyz answers 503: the process is stopping.
    void setDraining(const std::atomic<bool> *draining) { m_draining = draining; }

    // Serves the connections of `server`, each watched by a ConnectionGuard
    // and counted in `limits` (may be null: no limits).
    void attach(QSslServer *server, ConnectionLimits *limits);

    // One request, apart from the network: path and query as they came on
    // the request line, the Authorization header and the client's address
    // (see clientAddress()).
    ServiceReply dispatch(const QByteArray &path, const QByteArray &rawQuery, const QByteArray &authorization,
                          const QString &client = QString());

    // The client a request came from: the peer, or, when the peer is one of
    // `trustedProxies`, the right-most address of X-Forwarded-For that is
    // not a trusted proxy itself (the left part is the client's own say).
    static QString clientAddress(const QHostAddress &peer, const QByteArray &forwardedFor,
                                 const QList<QHostAddress> &trustedProxies);

    static QString normalizedAddress(const QString &address);
    static bool isPlausibleAddress(const QString &address);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    enum TargetKind { NoTarget, MailTarget, PhoneTarget };

    // /readyz: the store answers, takes writes and has this schema.
    ServiceReply readiness();
    ServiceReply enroll(const RequestQuery &query, const QString &client);
    ServiceReply indexPage(const RequestQuery &query);
    // Parsed once, for the answer and for the log.
    ServiceReply dispatch(const QByteArray &path, const RequestQuery &query, bool parsed,
                          const QByteArray &authorization, const QString &client);
    ServiceReply userLogin(const QString &user, const QString &publicKey, const QByteArray &sealedPrivateKey,
                           const QString &binding);
    // userLogin and the lock list read the token and their answer in one
    // statement; they are the calls a client makes most.
    ServiceReply userLoginWithToken(const QByteArray &authorization, const RequestQuery &query);
    ServiceReply lockListWithToken(const QByteArray &authorization, const RequestQuery &query);
    ServiceReply lockMailManager(const QString &user, const QString &tokenHash, const RequestQuery &query);
    ServiceReply getValidate(const QString &user, const RequestQuery &query, const QString &client);
    ServiceReply deviceManager(const QString &user, const QString &tokenHash, const RequestQuery &query);
    ServiceReply validateUser(const QString &user, const RequestQuery &query);
    ServiceReply mailSend(const QString &user, const RequestQuery &query);
    ServiceReply friendManager(const QString &user, const RequestQuery &query);
    ServiceReply keyDirectory(const QString &user, const RequestQuery &query);
    ServiceReply validSafeCode(const QString &user, const QString &tokenHash, const QString &code);
    ServiceReply setUserSafeCode(const QString &user, const QString &tokenHash, const QString &code);

    // The user's lock key pair, made on first use; false on a store or key
    // failure. `privateKey` may be null.
    bool lockKeyPair(const QString &user, QByteArray *publicKey, QByteArray *privateKey);

    // The token's user, or a 401 refusal in `refusal`; `tokenHash` is the
    // hash of the token that came.
    // `readToken`, when set, reads the token's row along with the call's
    // own data (false: store failure).
    using TokenRead = std::function<bool(const QString &tokenHash, ServiceStore::TokenRow *row)>;
    QString authenticate(const QByteArray &authorization, const RequestQuery &query, ServiceReply *refusal,
                         QString *tokenHash, const TokenRead &readToken = TokenRead());
    // The per-user request limit; a refusal when it blocks.
    bool withinRequestLimit(const QString &user, ServiceReply *refusal);
    // The limits every code send passes, before the per-target one: per
    // client address and for the whole service. 0, seconds to wait, -1.
    int allowCodeRequest(const QString &client, qint64 now);
    // A notice to the user's bound mail address, when there is one.
    void tellBinding(const QString &binding, const QString &subject, const QString &text);
    static TargetKind targetKind(const QString &target);
    // The query's "phoneNumberOrMail": its kind, an address normalised; a
    // refusal when it is missing or neither kind.
    static bool readTarget(const RequestQuery &query, QString *target, TargetKind *kind, ServiceReply *refusal);
    QString codeMac(const QString &purpose, const QString &user, const QString &target, const QString &code) const;
    // False when the code could not be queued (the sender is full).
    bool sendCode(TargetKind kind, const QString &target, const QString &code, bool enrollment);
    bool queueCode(TargetKind kind, const QString &target, const QString &code, bool enrollment);
    static ServiceReply senderBusy();
    static qint64 now();

    ServiceConfig m_config;
    MasterKey m_masterKey;
    ServiceStore *m_store;
    CodeSender *m_sender;
    RateLimiter m_limits;
    AccessLog m_accessLog;
    ServiceMetrics *m_metrics = nullptr;
    const std::atomic<bool> *m_draining = nullptr;
};
