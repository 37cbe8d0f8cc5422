#pragma once

#include "support/ServerHarness.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Accounts and mailboxes for the receive tests against the harness's Dovecot.
namespace ReceiveTestSupport {

// A small well-formed message; `n` shows in the subject, the sender's name
// and the body, so rows can be matched to messages.
QByteArray message(int n, const QByteArray &extraHeaders = QByteArray());

// Creates the account in the current profile: the given password stored as
// the account store does, the receive server 127.0.0.1 on `port`, and the
// incoming TLS flag. False (with a warning) on failure.
bool createAccount(const QString &address, const QString &password, quint16 port, bool recssl = false);
void removeAccount(const QString &address);

// Rows of the account's mailInfoTable, read through a connection of this
// thread.
int rowCount(const QString &address);
// The first column of `statement`'s rows, as text.
QStringList column(const QString &address, const QString &statement);
QStringList storedIds(const QString &address);
QStringList storedSubjectsInOrder(const QString &address);

// The mailbox's unique ids as the server reports them (plain POP3 with STLS).
QStringList serverIds(const ServerHarness &servers, const QString &address);

// MAILCLIENT_CONNECT_TO entry that sends "pop." + domain on port 995 to the
// harness's POP3S port.
QByteArray connectPop3sEntry(const ServerHarness &servers, const QString &domain);

} // namespace ReceiveTestSupport
