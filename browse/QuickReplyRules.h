#pragma once

#include "compose/SendMailFlow.h"

#include <QList>
#include <QSqlRecord>
#include <QString>

// The canned one-word answers under a received mail, and the mail that
// carries one: what is stored, what is sent and where the strip's row sits.
class QuickReplyRules
{
public:
    struct Answer
    {
        const char *key;        // stored in quickreplycontent
        const char *button;     // object name of its button
        const char *text;       // translation pair of the body sent
        const char *textDisambiguation;
    };
    // In strip order: OK and Thanks first, the five behind More after them.
    static const QList<Answer> &answers();
    static const Answer *answer(const QString &key);

    static constexpr int TickMs = 200;
    static constexpr int Ticks = 8;

    // The answered mail's sender as an address: what stands between "<" and
    // ">" when the text has them, else the text itself.
    static QString recipientOf(const QString &senderComplete);
    // The answer to `record` sent from `account`.
    static SendMailFlow::Mail answerMail(const QSqlRecord &record, const QString &account, const QString &key);
    // The answer's picture (the compiled resource when present, else the skin
    // folder's copy).
    static QString iconPath(const QString &key);
    // x of the first button and the label: the row centred in the strip.
    static int rowStart(int stripWidth, int visibleCount, int buttonWidth);
};
