#pragma once

#include "app/ClientEnvironment.h"
#include "app/OperationResult.h"

#include <QObject>
#include <QString>

class KeyDirectory;

// Puts the account's own OpenPGP key into the service's key directory once:
// a key made while the account was not enrolled (or whose publishing
// failed) is published at the next chance, the enrollment itself or a
// later retrieval. The fingerprint last published is kept beside the key,
// so the same key is not sent again and a replaced key is.
//
// publishIfDue() ends in one signalFinished(), queued when nothing is due.
class OwnKeyPublication : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *MarkFile = "openpgp-published";

    OwnKeyPublication(const ClientEnvironment &env, const QString &accountsFolder, QObject *parent = nullptr);

    // The account is enrolled, has a key of its own, and that key is not
    // the one last published.
    bool isDue(const QString &account) const;
    void publishIfDue(const QString &account);
    OperationResult publishIfDueNow(const QString &account, bool *published = nullptr);

    // Records that `fingerprint` is in the directory (for callers that
    // published it themselves).
    static bool markPublished(const QString &accountsFolder, const QString &account, const QString &fingerprint);
    static QString publishedFingerprint(const QString &accountsFolder, const QString &account);

Q_SIGNALS:
    // `published`: the key went to the directory in this call.
    void signalFinished(const QString &account, const OperationResult &result, bool published);

private:
    QByteArray ownPublicKey(const QString &account, QString *fingerprint) const;

    ClientEnvironment m_env;
    QString m_accountsFolder;
    KeyDirectory *m_directory;
};
