#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include <functional>

// Rules shared by every writer and reader of mailInfoTable: folder codes,
// text formats, the delete statements and the list filters.
class MailRecordTable
{
public:
    enum Folder { Inbox = 0, EncryptedBox = 1, Drafts = 2, Sent = 3, Deleted = 4 };

    static constexpr const char *DateFormat = "yyyy-MM-dd(ddd) hh:mm:ss";
    static constexpr const char *MailIdFormat = "yyyyMMddhhmmsszzz";

    static QStringList columns();

    static QString formatSizeText(const QString &byteCount);
    static QString dateText(const QDateTime &when);
    static QString newMailId(const QDateTime &when = QDateTime::currentDateTime());

    // Stores a quick reply in the sender's database: sent (3) or drafts (2).
    static bool saveSentMailToRelevantbox(bool sentOk, const QString &mailId, const QString &sender,
                                          const QString &receiver, const QString &subject,
                                          const QString &content);

    // A mail written here (draft or sent), as the compose window fills it.
    struct WrittenMail
    {
        QString mailId;
        QString sender;
        QString receiver;
        QString cc;
        QString bcc;
        QString subject;
        QString content;
        QStringList attachments;
        QString sizeText;
        bool encrypted = false;
        Folder folder = Drafts;
    };
    // The row with the same mailid is overwritten, else one is appended.
    static bool saveWrittenMail(const WrittenMail &mail);

    // Remembers which quick answer (its key) the mail got; empty: none.
    static bool setQuickReplyContent(QSqlDatabase db, const QString &mailId, const QString &key);

    // Both take the selected ids; repeats are dropped, every id is bound.
    static bool moveToDeleted(QSqlDatabase db, const QStringList &mailIds);
    static bool deleteForGood(QSqlDatabase db, const QStringList &mailIds);
    // The ids of mails deleted for good, kept so that retrieval does not
    // fetch them again from a server that still holds them.
    static constexpr const char *DeletedIdsTable = "deletedMailIds";
    static QStringList deletedMailIds(QSqlDatabase db);

    struct Search
    {
        QString quick;    // any of sender, receiver, subject
        QString sender;   // extended fields: every non-empty one must match
        QString receiver;
        QString subject;
        // Words of the body: the quick text searches bodies too. Body texts
        // shorter than three characters are not looked for: no index answers
        // them and reading every body would stall each keystroke.
        QString body;
        // False while the search index is being built: LIKE answers meanwhile.
        bool useIndex = true;
        // How the quick text is looked for in bodies: not at all (headers
        // only), by LIKE on the stored bodies (while the body index is not
        // caught up), or through the body index.
        enum class Bodies { Skip, Like, Index };
        Bodies bodies = Bodies::Skip;
        bool isEmpty() const
        {
            return quick.isEmpty() && sender.isEmpty() && receiver.isEmpty() && subject.isEmpty() && body.isEmpty();
        }
    };

    // "boxtype = N", or the locked-inbox filter for the encrypted box.
    static QString folderFilter(int folder);
    // A prepared and executed SELECT of whole rows for a folder and search,
    // newest first by date text. Every search text is bound, LIKE wildcards
    // escaped, so quotes, "%" and "_" match literally.
    // The condition of a folder and a search, with '?' for each search text;
    // the texts to bind, LIKE wildcards escaped, are appended to `values`.
    static QString listFilter(int folder, const Search &search, QStringList *values);
    // "TABLE WHERE CONDITION" for the same mails, with their date column:
    // the search rows table when the index answers the whole search, so
    // counting a search's matches reads only those.
    // With a range, only the mails of those rowids the indexes answer for.
    struct RowRange
    {
        qint64 first = 0;
        qint64 last = 0;
    };
    static QString matchingRows(int folder, const Search &search, QStringList *values,
                                const RowRange *range = nullptr);
    // Whether the search index answers every text of the search.
    static bool indexAnswers(const Search &search);
    // A SELECT of list columns for a search the index answers, driven by its
    // matches: for a few matches far quicker than walking the folder's
    // list index for them, which stops early only when matches are many.
    static QString selectByMatches(const QString &columns, int folder, const Search &search, bool ascending,
                                   QStringList *values);
    static QSqlQuery selectMails(QSqlDatabase db, int folder, const Search &search);
    static QSqlQuery selectMails(QSqlDatabase db, int folder);
    static QString escapeLike(const QString &text);

    // The mail list and its searches read only this index: every column the
    // list shows or searches, in folder and date order, so opening a folder
    // of 100,000 mails never touches the bodies. SQLite keeps it in step
    // with the table; a database made before it gets it at its next open
    // (once, a few seconds for a large one).
    static constexpr const char *ListIndexName = "mailListIndex";
    // What the mail list reads of each mail, all in the list index.
    static constexpr const char *ListColumns =
        "mailid, attachmark, sendernick, receiver, subject, date, size, islock, isencrypt, encryptedattachname, "
        "sendercomplete";
    static bool ensureListIndex(QSqlDatabase db);

    // Search texts of three or more characters are answered by this FTS5
    // trigram table of sender, receivers and subject (case folded, every
    // character literal), not by scanning the folder; shorter ones keep the
    // LIKE test. The small rows table beside it holds each mail's folder,
    // lock and date, so a search's group counts never read the mail table.
    // Both are keyed by the mail table's rowid and kept in step by
    // triggers; made at the first open of a database without them, and
    // rebuilt when they no longer match the table.
    static constexpr const char *SearchIndexName = "mailSearchIndex";
    static constexpr const char *SearchRowsName = "mailSearchRows";
    // Present while a build is under way or was left unfinished: how far
    // it copied the mail table (by rowid).
    static constexpr const char *SearchBuildName = "mailSearchBuild";
    // Mails copied a write transaction: the build never holds the write
    // lock longer than a few milliseconds, so a receive run, a read mark
    // or another process stores its change between two steps.
    static constexpr int SearchBuildRows = 2000;
    // Builds (or finishes) the index here, step by step. `stop` is asked
    // before each step; a build it stops is left for the next call, and
    // searches take the LIKE path until then.
    static bool ensureSearchIndex(QSqlDatabase db);
    static bool ensureSearchIndex(QSqlDatabase db, const std::function<bool()> &stop);
    // Whether the search index of this database is made and not being
    // built; without it searches take the LIKE path.
    static bool searchIndexReady(QSqlDatabase db);
    // Makes the search index in a thread of its own when it is missing or
    // out of step, on a connection of its own: the first open of a large
    // database that predates it (some 25 s for 100,000 mails on a busy 2-core machine) keeps the list
    // usable. Returns at once; when the application object goes the thread
    // stops after its step and the next open goes on from there. Without an
    // application it builds here.
    static void ensureSearchIndexSoon(QSqlDatabase db);
    // Waits for a build of this database's index started by the above;
    // false when it did not end within `milliseconds`.
    static bool waitForSearchIndex(QSqlDatabase db, int milliseconds);
    // The FTS5 query of the header index for the texts it answers alone;
    // empty when there are none (texts shorter than three characters; a
    // quick text searched in bodies is asked of both indexes apart).
    static QString searchIndexQuery(const Search &search);
    static constexpr const char *BodyIndexName = "mailBodyIndex";
};
