#pragma once

#include "retrieval/ReceiveWorkerKind.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class QSqlRecord;

// One message of the received-mail corpus (tests/retrieval/corpus) with
// what the receive path must store for it (expected.json; make_corpus.py
// explains the fields).
struct CorpusCase
{
    QString file;
    QByteArray raw;
    QJsonObject expect;

    // Not stored at all: the mail has no sender.
    bool isBlank() const;

    // Every way the stored row differs from the expectation, empty when it
    // matches. `fetchedSize` is the size text the worker computed from the
    // fetched bytes; `receivedFrom`/`receivedTo` bracket the moment of
    // decoding, for mail whose date is the time of receipt. Attachment
    // paths must lie under "Download" of the current folder.
    QStringList mismatches(const QSqlRecord &row, ReceiveWorkerKind kind, const QString &fetchedSize,
                           const QDateTime &receivedFrom, const QDateTime &receivedTo) const;
};

class ReceivedCorpus
{
public:
    static QString folder();
    // Every case, in file-name order; empty with `error` set on failure.
    static QList<CorpusCase> load(QString *error);
};
