/*
 * Holds one mailbox's address and display name exactly as given, with a default destructor.
 */
#include "compose/EmailAddress.h"

EmailAddress::EmailAddress(const QString &address, const QString &name, QObject *parent)
    : QObject(parent), m_name(name), m_address(address)
{
}

EmailAddress::~EmailAddress() = default;
