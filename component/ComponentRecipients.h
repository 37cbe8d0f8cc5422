#pragma once

#include <QList>
#include <QString>

// The recipients of a message: the To and Cc mailboxes of a parsed message,
// or those added for sending (Bcc included, which never reaches a header).
class ComponentRecipients
{
public:
    enum Kind { To = 0, Cc = 1, Bcc = 2 };

    struct Recipient
    {
        QString address;
        QString name;
        Kind kind = To;
    };

    int Count() const { return int(m_items.size()); }
    Recipient Item(int index) const { return m_items.value(index); }
    void Clear() { m_items.clear(); }

    void add(const QString &address, const QString &name, Kind kind);
    const QList<Recipient> &items() const { return m_items; }
    QList<Recipient> ofKind(Kind kind) const;
    // Every address, in order, separated by ";".
    QString joinedAddresses() const;

private:
    QList<Recipient> m_items;
};
