#pragma once

#include "app/OperationResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

#include <memory>

// Exports mails of an account as one mbox file (mboxrd quoting, see
// MboxWriter) or as a folder of .eml files. A mail is written as the bytes
// the server sent where they were kept (MailOriginalStore); a mail without
// them (written here, or received before they were kept) is put together
// from its stored parts: its header fields, its body as HTML and its saved
// attachments.
//
// The mbox file is written to a temporary file and put in place at the end,
// so a cancelled or failed export leaves no half file; .eml files written
// before a cancel stay.
class MailExport : public QObject
{
    Q_OBJECT

public:
    enum class Format { Mbox, EmlFolder };

    // Either the mails of `folder` (oldest first) or, when `mailIds` is not
    // empty, those mails in that order.
    MailExport(const QString &address, int folder, const QStringList &mailIds, Format format, const QString &target,
               QObject *parent = nullptr);
    ~MailExport() override;

    OperationResult start();
    OperationResult run();
    int written() const { return m_written; }

    // A mail message from a stored row (the columns of mailInfoTable).
    static QByteArray rebuilt(const QSqlRecord &row);
    // The stored date text as a time; invalid when it is not one.
    static QDateTime storedDate(const QString &dateText);
    // The bare address of a stored sender ("name<a@b>" or "a@b").
    static QString bareAddress(const QString &sender);
    // The bytes to export of one mail: the kept original, else rebuilt.
    static QByteArray messageBytes(QSqlDatabase db, const QSqlRecord &row);

public Q_SLOTS:
    void cancel();

Q_SIGNALS:
    void progress(int done, int total);
    void finished(int written, const OperationResult &result);

private:
    OperationResult prepare();
    void runSlice();
    bool step();
    void finish(const OperationResult &result);

    QString m_address;
    int m_folder;
    QStringList m_ids;
    Format m_format;
    QString m_target;
    bool m_cancelled = false;
    bool m_finished = false;
    QString m_connectionName;
    QSqlDatabase m_db;
    std::unique_ptr<QSaveFile> m_mbox;
    qsizetype m_next = 0;
    int m_written = 0;
};
