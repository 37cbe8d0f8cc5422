/*
 * Builds the suggestions for an address field. known() reads the account's contacts and then its
 * mail table into one list, with each address kept once regardless of case. typedEntry() and
 * withEntry() split and rebuild the field text at its last separator. completions() filters that
 * list against the entry and then adds name-at-domain rows.
 */
#include "compose/AddressCandidates.h"

#include "accounts/AccountAddress.h"
#include "accounts/getUserAccountInfo.h"
#include "component/MailHeaderCodec.h"
#include "contacts/ContactBook.h"

#include <QSet>
#include <QSqlQuery>

namespace {

// Gives -1 when there is no separator, so callers adding 1 start at 0 and take the whole text.
qsizetype lastSeparator(const QString &text)
{
    return qMax(text.lastIndexOf(QLatin1Char(';')), text.lastIndexOf(QLatin1Char(',')));
}

} // namespace

QList<AddressCandidates::Candidate> AddressCandidates::known(const QString &account)
{
    QList<Candidate> result;
    // The account's own address is seeded into `seen`, so add() skips it like a duplicate.
    QSet<QString> seen{account.trimmed().toLower()};
    auto add = [&](const QString &name, const QString &address) {
        const QString clean = address.trimmed();
        if (!AccountAddress::isValid(clean) || seen.contains(clean.toLower()))
            return;
        seen.insert(clean.toLower());
        result.append({name.trimmed(), clean});
    };
    if (!AccountAddress::isValid(account))
        return result;
    for (const Contact &contact : ContactBook::cached(account))
        add(contact.friendNickName, contact.friendMail);

    QSqlQuery query(getUserAccountInfo::openAccountDatabase(account));
    query.prepare(QStringLiteral("SELECT boxtype, sendercomplete, receiver, cc, bcc FROM mailInfoTable "
                                 "ORDER BY date DESC LIMIT ?"));
    query.addBindValue(MaxScannedMails);
    // If the query fails, the contacts gathered so far are still returned.
    if (!query.exec())
        return result;
    while (query.next()) {
        // Rows with boxtype "0" are read as received, so only the sender column is parsed; other
        // rows contribute the receiver, cc and bcc columns.
        const bool received = query.value(0).toString() == QLatin1String("0");
        QStringList lists;
        if (received)
            lists << query.value(1).toString();
        else
            lists << query.value(2).toString() << query.value(3).toString() << query.value(4).toString();
        for (const QString &list : std::as_const(lists)) {
            for (const MailHeaderCodec::Mailbox &box : MailHeaderCodec::parseAddressList(list.toUtf8()))
                add(box.name, box.address);
        }
    }
    return result;
}

QString AddressCandidates::typedEntry(const QString &text)
{
    return text.mid(lastSeparator(text) + 1).trimmed();
}

QString AddressCandidates::withEntry(const QString &text, const QString &address)
{
    return text.left(lastSeparator(text) + 1) + address + QLatin1Char(';');
}

QList<AddressCandidates::Candidate> AddressCandidates::completions(const QString &text,
                                                                   const QList<Candidate> &known,
                                                                   const QStringList &domains)
{
    QList<Candidate> rows;
    const QString entry = typedEntry(text);
    if (entry.isEmpty())
        return rows;
    QSet<QString> offered;
    for (const Candidate &c : known) {
        // The check runs before each append, so the list stops at MaxRows and no domain rows are
        // added.
        if (rows.size() >= MaxRows)
            return rows;
        if (c.address.startsWith(entry, Qt::CaseInsensitive) || c.name.contains(entry, Qt::CaseInsensitive)) {
            rows.append(c);
            offered.insert(c.address.toLower());
        }
    }
    const QString local = entry.section(QLatin1Char('@'), 0, 0);
    const QString domainPart = entry.contains(QLatin1Char('@')) ? entry.section(QLatin1Char('@'), 1) : QString();
    // An entry such as "@ex" has no name part, so no domain rows are offered.
    if (local.isEmpty())
        return rows;
    for (const QString &domain : domains) {
        if (rows.size() >= MaxRows)
            break;
        const QString address = local + domain;
        // What is typed after "@" narrows the domains.
        if (!domain.mid(1).startsWith(domainPart, Qt::CaseInsensitive) || offered.contains(address.toLower()))
            continue;
        rows.append({QString(), address});
        offered.insert(address.toLower());
    }
    return rows;
}
