#pragma once

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>

// What an IMAP account remembers of its server's mailboxes, in tables of
// its own in the account's database (made when first needed):
//   - per mailbox the UIDVALIDITY the uid map belongs to;
//   - the uid map: which server message (mailbox, uid) is which stored mail;
//   - the queue of local changes not yet on the server, replayed in order;
//   - the read mark of each mail (the written mail table has none);
//   - per mailbox the HIGHESTMODSEQ of the last complete round (QRESYNC).
// Every value is bound. A change of UIDVALIDITY drops the mailbox's map.
class ImapMailState
{
public:
    enum class Change { Seen, Unseen, Trash, Expunge };

    struct Pending
    {
        qint64 seq = 0;
        Change change = Change::Seen;
        QString folder;
        qint64 uidValidity = 0;
        qint64 uid = 0;
        QString mailid;
    };

    explicit ImapMailState(QSqlDatabase db);
    bool ensureTables();
    QString lastError() const { return m_error; }

    qint64 uidValidity(const QString &folder);
    // Records `uidValidity` for the folder; a different one than before
    // drops the folder's uid map and its queued changes. True when it
    // changed (a first value is no change).
    bool setUidValidity(const QString &folder, qint64 uidValidity, bool *changed);

    // The HIGHESTMODSEQ the folder was last fully in step at; 0 when none
    // (never, or the server keeps none): the next round lists it all.
    quint64 modSeq(const QString &folder);
    bool setModSeq(const QString &folder, quint64 modSeq);

    QHash<qint64, QString> uidMap(const QString &folder);
    bool map(const QString &folder, qint64 uid, const QString &mailid);
    bool unmap(const QString &folder, qint64 uid);
    // The (folder, uid) a mail is stored from; false when none.
    bool locate(const QString &mailid, QString *folder, qint64 *uid);

    bool enqueue(Change change, const QString &folder, qint64 uidValidity, qint64 uid, const QString &mailid);
    QList<Pending> pending();
    bool done(qint64 seq);

    bool isSeen(const QString &mailid);
    bool setSeen(const QString &mailid, bool seen);

    // The user read (or unread) a mail here: kept locally at once, queued
    // for the server.
    bool markRead(const QString &mailid, bool seen);
    // The mails the user deleted here since the last sync: rows moved to
    // the deleted folder go to the server's Trash, rows gone altogether
    // are expunged. Queued, and taken out of the uid map. In the server's
    // Trash (`isTrash`) only rows gone altogether count.
    bool queueLocalDeletes(const QString &folder, bool isTrash = false);

    static QString changeName(Change change);

private:
    bool exec(const QString &sql, const QVariantList &values = {});

    QSqlDatabase m_db;
    QString m_error;
};
