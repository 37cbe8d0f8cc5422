#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The values one account keeps in its database (the identity row and the
// server row), each with a typed getter and setter, so no caller names a
// table or a column. Reads of a missing account or value give the empty or
// documented fallback; setters return false when nothing was written.
// The password is kept protected with the stored-value key the caller
// hands in; the store never looks the key up itself.
class AccountSettingsStore
{
public:
    // The attempt counter for the security code when full.
    static constexpr int FullSecurityTries = 5;
    // What secondsSinceCodeSent() answers when no code was ever asked for
    // (or the stamp is unreadable or two days old): more than any wait.
    static constexpr qint64 NoCodeSentSeconds = 61;

    explicit AccountSettingsStore(const QString &address);

    QString address() const { return m_address; }

    // Identity row.
    QString password(const QByteArray &storedValueKey) const;
    bool setPassword(const QString &plain, const QByteArray &storedValueKey);
    QString displayName() const;
    bool setDisplayName(const QString &name);
    QString senderName() const;
    bool setSenderName(const QString &name);
    bool autoCheck() const;
    bool setAutoCheck(bool on);
    // Minutes between automatic checks; 0 when unreadable.
    int checkInterval() const;
    bool setCheckInterval(int minutes);

    // Security code state.
    QString bindingAccount() const;
    bool setBindingAccount(const QString &binding);
    bool hasSecurityCode() const;
    bool setHasSecurityCode(bool set);
    // Between 0 and FullSecurityTries; full when unreadable.
    int securityTriesLeft() const;
    bool setSecurityTriesLeft(int left);
    QDateTime codeSentAt() const;
    bool setCodeSentAt(const QDateTime &when);
    qint64 secondsSinceCodeSent() const;

    // Server row.
    QString mailType() const;
    bool setMailType(const QString &type);
    QString receiveServer() const;
    bool setReceiveServer(const QString &host);
    // 0 when unset or unreadable.
    quint16 receivePort() const;
    bool setReceivePort(quint16 port);
    bool receiveTls() const;
    bool setReceiveTls(bool on);
    QString sendServer() const;
    bool setSendServer(const QString &host);
    quint16 sendPort() const;
    bool setSendPort(quint16 port);
    bool sendTls() const;
    bool setSendTls(bool on);

private:
    enum Table { Identity, Server };
    QString text(Table table, const char *column) const;
    bool write(Table table, const char *column, const QVariant &value);

    QString m_address;
};
