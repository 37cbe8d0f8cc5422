#include "retrieval/ReceiveRun.h"

#include "accounts/getUserAccountInfo.h"
#include "component/ComponentPop3.h"
#include "retrieval/Pop3Retrieval.h"
#include "retrieval/ThreadAuto.h"
#include "retrieval/ThreadReceive.h"
#include "retrieval/ThreadSSL.h"
#include "app/ConfigSettings.h"

#include <QDebug>
#include <QSqlQuery>

namespace {

QString settingsValue(getUserAccountInfo &info, const QString &address, const char *column)
{
    return info.readAccountValue(address, QString::fromLatin1(getUserAccountInfo::SettingsTable),
                                 QString::fromLatin1(column));
}

QString serverValue(getUserAccountInfo &info, const QString &address, const char *column)
{
    return info.readAccountValue(address, QString::fromLatin1(getUserAccountInfo::ServerTable),
                                 QString::fromLatin1(column));
}

bool isOn(const QString &flag)
{
    const QString f = flag.trimmed().toLower();
    return f == QLatin1String("1") || f == QLatin1String("true");
}

} // namespace

QStringList ReceiveRun::knownMailIds(const QString &address)
{
    QStringList ids;
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(address);
    if (!db.isOpen())
        return ids;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT mailid FROM mailInfoTable")))
        return ids;
    while (query.next())
        ids << query.value(0).toString();
    return ids;
}

bool ReceiveRun::usesTlsWay(const QString &address)
{
    return usesTlsWay(address, ConfigSettings::tlsProviderDomain());
}

bool ReceiveRun::usesTlsWay(const QString &address, const QString &providerDomain)
{
    const int at = address.indexOf(QLatin1Char('@'));
    return at >= 0 && !providerDomain.isEmpty() && address.mid(at + 1) == providerDomain;
}

ReceiveRun ReceiveRun::prepare(const QString &address)
{
    ReceiveRun run;
    getUserAccountInfo info;
    if (!getUserAccountInfo::openAccountDatabase(address).isOpen()) {
        run.failure = QStringLiteral("no account database for \"%1\"").arg(address);
        return run;
    }
    const QStringList known = knownMailIds(address);
    const QString password = getUserAccountInfo::decodeStoredValue(settingsValue(info, address, "password"));

    if (usesTlsWay(address)) {
        run.way = Way::Tls;
        run.total = 1;
        run.worker = new ThreadSSL(address, password, known);
    } else {
        const bool implicitTls = isOn(serverValue(info, address, "recssl"));
        std::unique_ptr<ComponentPop3> pop3 =
            Pop3Retrieval::openComponentPop3(address, password, serverValue(info, address, "recserver"),
                                             serverValue(info, address, "recport"), implicitTls);
        if (pop3->Count() < 1) {
            run.failure = pop3->lastError();
            return run;
        }
        run.way = Way::Component;
        run.total = pop3->Count();
        run.worker = new ThreadReceive(address, pop3.release(), known);
    }
    QObject::connect(run.worker, &QThread::finished, run.worker, &QObject::deleteLater);
    return run;
}

bool ReceiveRun::connectProgress(QObject *progress) const
{
    if (!worker || !progress)
        return false;
    bool ok = QObject::connect(worker, SIGNAL(signalUpdateProgressBarStepByStep()), progress,
                               SLOT(slotUpdateByOneStep()));
    if (way == Way::Tls)
        ok = QObject::connect(worker, SIGNAL(signalUpdateProgressBarTotalNum(int)), progress,
                              SLOT(slotUpdateTotalNum(int)))
            && ok;
    ok = QObject::connect(progress, SIGNAL(signalCancelProgressBarManual()), worker,
                          SLOT(slotManualStopReceiveMail()))
        && ok;
    return ok;
}

bool ReceiveRun::connectView(QObject *view) const
{
    if (!worker || !view)
        return false;
    if (way == Way::Tls)
        return QObject::connect(worker, SIGNAL(signalReceiveOverAllMails(int,QString)), view,
                                SLOT(slotThreadSSLProgressBarStopManual(int,QString)));
    return QObject::connect(worker, SIGNAL(signalReceiveOverAllMails(int,QString)), view,
                            SLOT(slotThreadProgressBarStopManual(int,QString)));
}

void ReceiveRun::start() const
{
    if (worker)
        worker->start(QThread::InheritPriority);
}

QList<ReceiveRun::AutoReceive> ReceiveRun::autoReceiveSchedule()
{
    QList<AutoReceive> schedule;
    getUserAccountInfo info;
    const QStringList accounts = info.loadAccountList();
    for (int position = 0; position < accounts.size(); ++position) {
        const QString &address = accounts.at(position);
        if (settingsValue(info, address, "settime").trimmed() != QLatin1String("1"))
            continue;
        schedule << AutoReceive{address, settingsValue(info, address, "interval").trimmed().toInt(),
                                AutoReceiveSpacingSeconds * position};
    }
    return schedule;
}

QList<ThreadAuto *> ReceiveRun::startAutoReceive(QObject *view)
{
    QList<ThreadAuto *> triggers;
    for (const AutoReceive &entry : autoReceiveSchedule()) {
        auto *trigger = new ThreadAuto(entry.address, entry.intervalMinutes, entry.firstDelaySeconds, view);
        if (!QObject::connect(trigger, SIGNAL(signalGetDataFromServer(QString)), view,
                              SLOT(slotGetDataFromServer(QString))))
            qDebug() << "automatic receive: no slotGetDataFromServer(QString) on" << view;
        trigger->start(QThread::InheritPriority);
        triggers << trigger;
    }
    return triggers;
}
