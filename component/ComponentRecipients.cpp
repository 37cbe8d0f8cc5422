/*
 * Keeps recipients in insertion order with their kind; filtering and joining only read that list.
 */
#include "component/ComponentRecipients.h"

#include <QStringList>

void ComponentRecipients::add(const QString &address, const QString &name, Kind kind)
{
    // Duplicates are kept.
    m_items.append(Recipient{address, name, kind});
}

QList<ComponentRecipients::Recipient> ComponentRecipients::ofKind(Kind kind) const
{
    QList<Recipient> out;
    for (const Recipient &r : m_items)
        if (r.kind == kind)
            out.append(r);
    return out;
}

QString ComponentRecipients::joinedAddresses() const
{
    QStringList addresses;
    for (const Recipient &r : m_items)
        addresses << r.address;
    // Bcc addresses are included; no recipients gives an empty string.
    return addresses.join(QLatin1Char(';'));
}
