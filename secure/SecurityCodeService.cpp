/*
 * Turns each security-code call into one HTTPS GET through SecureService after checking its input
 * locally. Input errors go through fail(), which queues signalFinished. Sent calls end in send()'s
 * handler, which reads the reply, stores the service's error word, wait and tries count for the
 * getters, and then emits signalFinished. Each call's end overwrites that state, so it describes
 * the last answer only.
 */
#include "secure/SecurityCodeService.h"
#include "secure/LockKeySession.h"

#include "accounts/AccountAddress.h"
#include "secure/SecureService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>

SecurityCodeService::SecurityCodeService(const QString &baseUrl, const TransportPolicy &policy, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl.trimmed())
    , m_policy(policy)
{
}

// Replies still out go with this object. Disconnecting them first keeps a finished() raised by
// their abort from running the handler on a service being destroyed.
SecurityCodeService::~SecurityCodeService()
{
    const auto replies = findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->disconnect(this);
}

// Only ASCII digits count; digits of other scripts are refused. Example: "0123" with length 4 is
// true, while "123" and "12a4" are false.
bool SecurityCodeService::isDigits(const QString &text, int length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Text with "@" keeps its first three characters and everything from the "@" on. Otherwise the
// middle is starred, with at most ten stars and ending with up to two characters. Text of five
// characters or fewer comes back whole ("12345" stays "12345").
QString SecurityCodeService::maskBindingAccount(const QString &text)
{
    if (text.isEmpty())
        return text;
    const int at = text.indexOf(QLatin1Char('@'));
    if (at >= 0)
        return text.left(3) + QStringLiteral("***") + text.mid(at);
    const int stars = qBound(0, int(text.size()) - 5, 10);
    return text.left(3) + QString(stars, QLatin1Char('*')) + text.right(qBound(0, int(text.size()) - 3, 2));
}

void SecurityCodeService::fail(Call call, const QString &operation, const QString &why)
{
    // Resets the error word, wait and tries so the getters never show a previous reply's values.
    // The signal is queued so it arrives after the caller returns.
    m_error = QStringLiteral("badInput");
    m_retryAfter = 0;
    m_triesLeft = -1;
    const OperationResult result = OperationResult::failure(OperationResult::InvalidInput, operation, why);
    QTimer::singleShot(0, this, [this, call, result] { Q_EMIT signalFinished(call, result); });
}

void SecurityCodeService::requestVerificationCode(const QString &account, const QString &binding)
{
    const QString operation = QStringLiteral("send a verification code to %1").arg(binding);
    // The binding is trimmed, and text of whitespace only is refused before asking.
    if (binding.trimmed().isEmpty())
        return fail(RequestCode, operation, QStringLiteral("no binding account"));
    send(RequestCode, account, SecureService::url(m_baseUrl, QString::fromLatin1(RequestCodePath), QStringList{binding.trimmed()}), operation);
}

void SecurityCodeService::verify(const QString &account, const QString &binding, const QString &code, bool reset)
{
    const QString operation = QStringLiteral("check the verification code of %1").arg(binding);
    if (!isDigits(code, VerificationCodeLength))
        return fail(Verify, operation, QStringLiteral("the code must be %1 digits").arg(VerificationCodeLength));
    // The values fill %1 to %4 in order: the reset flag as "1" or "0", the binding, the code and
    // the account.
    send(Verify, account,
         SecureService::url(m_baseUrl, QString::fromLatin1(VerifyPath),
                            QStringList{reset ? QStringLiteral("1") : QStringLiteral("0"), binding.trimmed(), code,
                                        account}),
         operation);
}

void SecurityCodeService::setCode(const QString &account, const QString &code)
{
    const QString operation = QStringLiteral("set the security code of %1").arg(account);
    if (!isDigits(code, SecurityCodeLength))
        return fail(SetCode, operation, QStringLiteral("the code must be %1 digits").arg(SecurityCodeLength));
    send(SetCode, account, SecureService::url(m_baseUrl, QString::fromLatin1(SetCodePath), QStringList{account, code}), operation);
}

void SecurityCodeService::checkCode(const QString &account, const QString &code)
{
    const QString operation = QStringLiteral("check the security code of %1").arg(account);
    if (!isDigits(code, SecurityCodeLength))
        return fail(CheckCode, operation, QStringLiteral("the code must be %1 digits").arg(SecurityCodeLength));
    send(CheckCode, account, SecureService::url(m_baseUrl, QString::fromLatin1(CheckCodePath), QStringList{account, code}), operation);
}

void SecurityCodeService::haveCode(const QString &account)
{
    send(HaveCode, account, SecureService::url(m_baseUrl, QString::fromLatin1(HaveCodePath), QStringList{account}),
         QStringLiteral("ask whether %1 has a security code").arg(account));
}

void SecurityCodeService::send(Call call, const QString &account, const QUrl &url, const QString &operation)
{
    QString why;
    // Every call, haveCode() included, stops here for an address that fails validation.
    if (!AccountAddress::validate(account, nullptr, &why))
        return fail(call, operation, why);
    QNetworkReply *reply = SecureService::get(url, account, this, m_policy);
    connect(reply, &QNetworkReply::finished, this, [this, call, reply, operation, account] {
        // deleteLater() only defers deletion, so the reply can still be read below.
        reply->deleteLater();
        const QByteArray body = SecureService::readReply(reply);
        const OperationResult result = SecureService::outcome(reply, body, operation, &m_retryAfter);
        const QJsonObject json = QJsonDocument::fromJson(body).object();
        m_error = result ? QString() : json.value(QLatin1String("error")).toString();
        bool ok = false;
        // Read through QVariant so a number and a numeric string both count; anything else gives
        // -1.
        const int tries = json.value(QLatin1String("triesLeft")).toVariant().toInt(&ok);
        m_triesLeft = ok ? tries : -1;
        // A right code brings the private half of the account's lock key,
        // which opens its sealed mail for this session.
        const QByteArray lockKey = QByteArray::fromBase64(json.value(QLatin1String("lockKey")).toString().toLatin1());
        // Kept only for a granted CheckCode; a missing key decodes to empty and is skipped.
        if (result && call == CheckCode && !lockKey.isEmpty())
            LockKeySession::keep(account, lockKey);
        Q_EMIT signalFinished(call, result);
    });
}
