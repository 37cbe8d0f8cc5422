#pragma once

#include <QSqlDatabase>
#include <QString>

// The words of every mail body (MailBodyText) in an FTS5 trigram table of
// the account database, so a body search of three or more characters reads
// the index, not the bodies; trigrams need no word breaks, so Chinese text
// is found as well as Latin.
//
// The table is contentless: the body is already stored once, and a second
// copy of 20 KB a mail doubles a large database. Triggers that need no
// function of ours keep two small queues in step with every writer of the
// mail table (receive, compose, delete, import, other tools): rows to index
// and texts to take out. catchUp() works the queues; the list does it
// before a body search, a receive run after its commit. A database that
// predates the index queues all its mails at once and is worked off in the
// background, the LIKE path answering meanwhile.
class MailBodyIndex
{
public:
    static constexpr const char *IndexName = "mailBodyIndex";
    static constexpr const char *PendingName = "mailBodyPending";
    static constexpr const char *DroppedName = "mailBodyDropped";
    // Queued work done at once before a search (and by a receive run after
    // each commit); more is left to the background so a keystroke never
    // waits on a large import. Indexing runs at some 2 MB of text a second,
    // so 50 mails of 20 KB cost a keystroke half a second at worst.
    static constexpr int CatchUpNow = 50;

    // Makes the tables and triggers when missing (queueing every stored
    // mail); true when they exist afterwards.
    static bool ensure(QSqlDatabase db);
    // Indexes up to `limit` queued mails (every queued removal first) in one
    // write transaction; -1 on a failure, else how many queued rows remain.
    static int catchUp(QSqlDatabase db, int limit);
    // Queued rows (mails to index plus texts to take out); -1 without the
    // index.
    static int queued(QSqlDatabase db);
    // Whether a body search can read the index now: made, and its queue
    // small enough to be worked at once (which this does). Otherwise starts
    // the background catch-up and answers false.
    static bool readyForSearch(QSqlDatabase db);
    // Starts working off the queue in a thread of its own; returns at once.
    static void catchUpSoon(QSqlDatabase db);
    // Waits for a background catch-up of this database; false when it did
    // not end within `milliseconds` or the queue is not empty.
    static bool waitForCatchUp(QSqlDatabase db, int milliseconds);
    // The FTS5 query for a body text: one phrase, quotes doubled.
    static QString phrase(const QString &text);
};
