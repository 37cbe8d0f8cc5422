#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What an address field offers while the user types: the account's contacts
// and the addresses it has mailed with first, then the typed name at the
// configured completion domains.
class AddressCandidates
{
public:
    struct Candidate
    {
        QString name;
        QString address;
    };

    // Mails read for known addresses, newest first: enough for the people
    // one writes to, without reading a long history on every window.
    static constexpr int MaxScannedMails = 2000;
    // Rows shown at most; a longer list is no help in a small popup.
    static constexpr int MaxRows = 12;

    // The contacts of `account`, then the senders of its received mails and
    // the recipients of its written ones, newest first; each address once
    // (compared without case), the account's own address left out.
    static QList<Candidate> known(const QString &account);

    // The entry being typed: what follows the last ";" or "," of `text`.
    static QString typedEntry(const QString &text);
    // `text` with its last entry replaced by `address`, ready for the next.
    static QString withEntry(const QString &text, const QString &address);

    // Known addresses that start with the typed entry, or whose name
    // contains it, first; then the entry's name part at each domain. Nothing
    // for an empty entry.
    static QList<Candidate> completions(const QString &text, const QList<Candidate> &known,
                                        const QStringList &domains);
};
