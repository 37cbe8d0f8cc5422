#include "secure/SecureService.h"

#include "app/ConfigSettings.h"
#include "app/TransportPolicy.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QThreadStorage>

QString SecureService::baseUrl()
{
    QString base = ConfigSettings::secureServiceBaseUrl().trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString SecureService::fillTemplate(const QString &pathTemplate, const QStringList &values)
{
    QString out;
    out.reserve(pathTemplate.size());
    for (qsizetype i = 0; i < pathTemplate.size(); ++i) {
        const QChar c = pathTemplate.at(i);
        qsizetype j = i + 1;
        while (c == QLatin1Char('%') && j < pathTemplate.size() && pathTemplate.at(j).isDigit())
            ++j;
        if (j == i + 1) {
            out += c;
            continue;
        }
        const int n = QStringView(pathTemplate).mid(i + 1, j - i - 1).toInt();
        if (n >= 1 && n <= values.size())
            out += QString::fromLatin1(QUrl::toPercentEncoding(values.at(n - 1)));
        // A placeholder without a value becomes empty rather than a stray "%".
        i = j - 1;
    }
    return out;
}

QUrl SecureService::url(const QString &pathTemplate, const QStringList &values)
{
    return url(baseUrl(), pathTemplate, values);
}

QUrl SecureService::url(const QString &base, const QString &pathTemplate, const QStringList &values)
{
    const QUrl root(base, QUrl::StrictMode);
    // The service carries codes and keys: never in clear text.
    if (!root.isValid() || root.scheme() != QLatin1String("https") || root.host().isEmpty())
        return QUrl();
    QString trimmedBase = base;
    while (trimmedBase.endsWith(QLatin1Char('/')))
        trimmedBase.chop(1);
    return QUrl(trimmedBase + fillTemplate(pathTemplate, values), QUrl::StrictMode);
}

QNetworkAccessManager *SecureService::accessForThisThread()
{
    // One per thread: an access object serves only the thread it lives in,
    // and sharing it keeps connections to the service alive between requests.
    static QThreadStorage<QPointer<QNetworkAccessManager>> perThread;
    QPointer<QNetworkAccessManager> &access = perThread.localData();
    if (!access) {
        access = new QNetworkAccessManager;
        QThread *thread = QThread::currentThread();
        QCoreApplication *app = QCoreApplication::instance();
        if (app && thread == app->thread())
            access->setParent(app);
        else
            QObject::connect(thread, &QThread::finished, access.data(), &QObject::deleteLater,
                             Qt::DirectConnection);
    }
    return access;
}

QNetworkReply *SecureService::get(const QUrl &url, QObject *owner)
{
    return get(url, owner, TransportPolicy::fromSettings());
}

QNetworkReply *SecureService::get(const QUrl &url, QObject *owner, const TransportPolicy &policy)
{
    QNetworkAccessManager *access = accessForThisThread();
    // Kept-alive connections were verified under the trust of their time;
    // when the trust changes they must not carry another request.
    static QThreadStorage<QString> trustInUse;
    if (trustInUse.hasLocalData() && trustInUse.localData() != policy.extraCaFile)
        access->clearConnectionCache();
    trustInUse.setLocalData(policy.extraCaFile);
    QNetworkRequest request(url);
    request.setSslConfiguration(policy.sslConfiguration());
    request.setTransferTimeout(TransferTimeoutMs);
    // MAILCLIENT_CONNECT_TO: the connection goes elsewhere, while the
    // certificate is still checked against, and the Host header still names,
    // the host of the URL.
    const quint16 port = quint16(url.port(443));
    const ConnectTo::Target target = policy.resolve(url.host(), port);
    if (url.isValid() && !url.host().isEmpty()
        && (target.host.compare(url.host(), Qt::CaseInsensitive) != 0 || target.port != port)) {
        QUrl redirected = url;
        redirected.setHost(target.host);
        redirected.setPort(target.port);
        request.setUrl(redirected);
        request.setPeerVerifyName(url.host());
        const QString host = url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']')
                                                                   : url.host();
        request.setRawHeader("Host", (url.port() < 0 ? host : host + QLatin1Char(':') + QString::number(port)).toUtf8());
    }
    request.setRawHeader("Server", "application/json");
    QNetworkReply *reply = access->get(request);
    if (owner) {
        QObject::connect(owner, &QObject::destroyed, reply, [reply] {
            reply->abort();
            reply->deleteLater();
        });
    }
    return reply;
}

QByteArray SecureService::readReply(QNetworkReply *reply)
{
    return reply ? reply->readAll() : QByteArray();
}

bool SecureService::isServiceRefusal(const QByteArray &replyText)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(replyText, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return true;
    const QJsonObject object = doc.object();
    return object.value(QLatin1String("isSuccess")).toBool(false)
        || object.value(QLatin1String("returnValue")).toBool(false);
}
