// Seals or unseals one mail of a profile in a process of its own, so a
// test can kill it part way: seal_helper HOME ACCOUNT MAILID seal|unseal KEY
// (the key as hex: the public half to seal, the private half to unseal).
#include "accounts/getUserAccountInfo.h"
#include "secure/MailSealStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 5)
        return 2;
    qputenv("MAILCLIENT_HOME", QFile::encodeName(args.at(0)));
    if (!QDir::setCurrent(args.at(0)))
        return 2;
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(args.at(1));
    const QByteArray key = QByteArray::fromHex(args.at(4).toLatin1());
    QString problem;
    const bool ok = args.at(3) == QLatin1String("seal") ? MailSealStore::seal(db, args.at(2), key, &problem)
                                                        : MailSealStore::unseal(db, args.at(2), key, &problem);
    if (!ok)
        QTextStream(stderr) << problem << Qt::endl;
    return ok ? 0 : 1;
}
