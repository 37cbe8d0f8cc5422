/*
 * Enrolls a device's account with the secure mail service in two requests. start() asks the
 * service to send an enrollment code. finish() sends the address with that code (or none) and,
 * when granted, writes the returned token through ServiceToken, publishes the account's own key
 * and only then reports. admit() lets one request out at a time, tracked in m_pending, and refuses
 * others with a queued signal. For a service on this machine, enrollUrl() adds a secret read from
 * a local file.
 */
#include "secure/ServiceEnrollment.h"

#include "accounts/AccountAddress.h"
#include "app/LogCategories.h"
#include "secure/OwnKeyPublication.h"
#include "secure/SecureService.h"
#include "secure/ServiceToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

ServiceEnrollment::ServiceEnrollment(const ClientEnvironment &env, QObject *parent)
    : QObject(parent)
    , m_env(env)
{
}

ServiceEnrollment::~ServiceEnrollment()
{
    // Disconnected before abort() so the abort's finished() does not call replied() on a destroyed
    // object.
    if (m_pending) {
        m_pending->disconnect(this);
        m_pending->abort();
    }
}

bool ServiceEnrollment::isEnrolled(const QString &address)
{
    return ServiceToken::exists(address);
}

bool ServiceEnrollment::isLocalService(const QString &baseUrl)
{
    const QUrl base(baseUrl);
    const QString host = base.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString ServiceEnrollment::localEnrollmentSecret(const QString &baseUrl)
{
    if (!isLocalService(baseUrl))
        return {};
    QFile file(QString::fromLatin1(EnrollmentSecretFile));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The secret is one short line; anything larger is not ours.
    return QString::fromLatin1(file.read(256)).trimmed();
}

QUrl ServiceEnrollment::enrollUrl(const char *pathTemplate, QStringList values) const
{
    QString path = QString::fromLatin1(pathTemplate);
    const QString secret = localEnrollmentSecret(m_env.serviceBaseUrl);
    if (!secret.isEmpty()) {
        values.append(secret);
        // The secret becomes the next placeholder; for {address} it is %2. "%%1".arg(2) leaves
        // "%2", which SecureService::url() fills, so the secret is percent-encoded like any value.
        path += QStringLiteral("&enrollSecret=%%1").arg(values.size());
    }
    return SecureService::url(m_env.serviceBaseUrl, path, values);
}

// Surrounding spaces are ignored, since finish() also sends the trimmed code; after that, exactly
// CodeLength ASCII digits are required.
bool ServiceEnrollment::isCodeWellFormed(const QString &code)
{
    const QString c = code.trimmed();
    if (c.size() != CodeLength)
        return false;
    for (const QChar ch : c) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    }
    return true;
}

void ServiceEnrollment::report(Step step, const OperationResult &result, bool queued)
{
    auto emitIt = [this, step, result] {
        if (step == Step::Start)
            Q_EMIT signalCodeSent(result);
        else
            Q_EMIT signalFinished(result);
    };
    // Queued for refusals made before sending, so the caller gets the signal after its call
    // returns; replies report at once.
    if (queued)
        QTimer::singleShot(0, this, emitIt);
    else
        emitIt();
}

bool ServiceEnrollment::admit(Step step, const QString &address, const QString &operation)
{
    QString why;
    OperationResult::Code code = OperationResult::InvalidInput;
    // The checks run in order and the first failure wins: busy, a bad address, an unknown account,
    // an unusable base URL.
    if (isBusy()) {
        code = OperationResult::Busy;
        why = QStringLiteral("an enrollment step is still waiting for the service");
    } else if (!AccountAddress::validate(address, nullptr, &why)) {
        // `why` says what is wrong with the address.
    } else if (address != address.trimmed() || !QFileInfo(QFileInfo(ServiceToken::path(address)).path()).isDir()) {
        code = OperationResult::NotFound;
        why = QStringLiteral("no account %1").arg(address);
    } else if (!SecureService::url(m_env.serviceBaseUrl, QStringLiteral("/"), {}).isValid()) {
        why = QStringLiteral("the secure mail service is not configured (SecureService/BaseUrl of config.ini "
                             "must be an https address)");
    } else {
        return true;
    }
    m_detail = why;
    m_retryAfter = 0;
    report(step, OperationResult::failure(code, operation, why), true);
    return false;
}

void ServiceEnrollment::start(const QString &address)
{
    const QString operation = QStringLiteral("send an enrollment code to %1").arg(address);
    if (!admit(Step::Start, address, operation))
        return;
    // No token goes with enrollment: it is how a device gets one.
    QNetworkReply *reply =
        SecureService::get(enrollUrl(StartPath, {address}), QString(), this, m_env.policy);
    m_pending = reply;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, address, operation] { replied(Step::Start, reply, address, operation); });
}

void ServiceEnrollment::finish(const QString &address, const QString &code)
{
    const QString operation = QStringLiteral("enroll %1 with the secure mail service").arg(address);
    // An empty code is let through and sent as an empty value. A malformed one is refused before
    // admit(), even while busy.
    if (!code.isEmpty() && !isCodeWellFormed(code)) {
        m_detail = QStringLiteral("the code must be %1 digits").arg(CodeLength);
        report(Step::Finish, OperationResult::failure(OperationResult::InvalidInput, operation, m_detail), true);
        return;
    }
    if (!admit(Step::Finish, address, operation))
        return;
    QNetworkReply *reply = SecureService::get(enrollUrl(FinishPath, {address, code.trimmed()}), QString(), this,
                                              m_env.policy);
    // Remembered on the reply so replied() can tell a refused code from another refusal.
    reply->setProperty("enrollCode", !code.isEmpty());
    m_pending = reply;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, address, operation] { replied(Step::Finish, reply, address, operation); });
}

void ServiceEnrollment::replied(Step step, QNetworkReply *reply, const QString &address, const QString &operation)
{
    reply->deleteLater();
    m_pending = nullptr;
    const QByteArray body = SecureService::readReply(reply);
    OperationResult result = SecureService::outcome(reply, body, operation, &m_retryAfter);
    m_detail.clear();
    if (!result) {
        // The service's "message" is preferred; the network error text stands in when it gave
        // none.
        m_detail = QJsonDocument::fromJson(body).object().value(QLatin1String("message")).toString();
        if (m_detail.isEmpty())
            m_detail = reply->errorString();
    }
    if (step == Step::Finish && result.code == OperationResult::PeerRefused && reply->property("enrollCode").toBool())
        result.code = OperationResult::LoginFailed; // the code itself was not taken
    if (result && step == Step::Finish) {
        const QByteArray token = QJsonDocument::fromJson(body).object().value(QLatin1String("token")).toString().toLatin1();
        // The result of writing the token replaces the grant, so a token that cannot be stored
        // reports that failure instead.
        result = ServiceToken::write(address, token);
        if (result) {
            publishOwnKey(address, result);
            return;
        }
    }
    report(step, result, false);
}

void ServiceEnrollment::publishOwnKey(const QString &address, const OperationResult &enrolled)
{
    // A key made before the account enrolled goes to the directory now, so
    // peers find it; a failure here leaves it for the next retrieval and
    // does not undo the enrollment.
    auto *publication = new OwnKeyPublication(m_env, QDir::current().filePath(QStringLiteral("Accounts")), this);
    connect(publication, &OwnKeyPublication::signalFinished, this,
            [this, publication, enrolled](const QString &, const OperationResult &published, bool) {
                if (!published)
                    qCDebug(lcSecure).noquote() << "enroll:" << published.message;
                publication->deleteLater();
                // The enrollment result is reported whatever the publication's outcome.
                report(Step::Finish, enrolled, false);
            });
    publication->publishIfDue(address);
}
