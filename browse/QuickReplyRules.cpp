/*
 * Stateless helpers for quick replies: a fixed table of canned answers looked up by key, and the
 * parts of a reply mail built from a stored record. answerMail uses recipientOf for the address,
 * answer for the body's translation pair and Language::pair for localized text. iconPath and
 * rowStart serve the strip that shows the answer buttons.
 */
#include "browse/QuickReplyRules.h"

#include "app/Language.h"

#include <QFile>

const QList<QuickReplyRules::Answer> &QuickReplyRules::answers()
{
    // Built once, on the first call; answer returns pointers into it, and these stay valid for the
    // rest of the program.
    static const QList<Answer> list = {
        {"OK", "toolButtonQuickReplyOK", "mailInfo_detailed_quickReplyOK", "mailInfoDetailedQuickReplyOK"},
        {"Thanks", "toolButtonQuickReplyThanks", "mailInfo_detailed_quickReplyThanks", "mailInfoDetailedQuickReplyThanks"},
        {"Praise", "toolButtonQuickReplyPraise", "mailInfo_detailed_quickReplyPraise", "mailInfoDetailedQuickReplyPraise"},
        {"Agree", "toolButtonQuickReplyAgree", "mailInfo_detailed_quickReplyAgree", "mailInfoDetailedQuickReplyAgree"},
        {"Call", "toolButtonQuickReplyCall", "mailInfo_detailed_quickReplyCall", "mailInfoDetailedQuickReplyCall"},
        {"GoodIdea", "toolButtonQuickReplyGoodIdea", "mailInfo_detailed_quickReplyGoodIdea",
         "mailInfoDetailedQuickReplyGoodIdea"},
        {"Wait", "toolButtonQuickReplyWait", "mailInfo_detailed_quickReplyWait", "mailInfoDetailedQuickReplyWait"},
    };
    return list;
}

const QuickReplyRules::Answer *QuickReplyRules::answer(const QString &key)
{
    // Linear search by exact, case-sensitive key; an unknown key gives nullptr.
    for (const Answer &a : answers()) {
        if (key == QLatin1String(a.key))
            return &a;
    }
    return nullptr;
}

QString QuickReplyRules::recipientOf(const QString &senderComplete)
{
    QString address = senderComplete;
    const int open = address.lastIndexOf(QLatin1Char('<'));
    if (open >= 0) {
        address = address.mid(open + 1);
        const int close = address.indexOf(QLatin1Char('>'));
        if (close >= 0)
            address = address.left(close);
    }
    return address.trimmed();
}

SendMailFlow::Mail QuickReplyRules::answerMail(const QSqlRecord &record, const QString &account, const QString &key)
{
    SendMailFlow::Mail mail;
    mail.sender = account.trimmed();
    mail.to = recipientOf(record.value(QStringLiteral("sendercomplete")).toString());
    // The localized reply prefix goes in front of the stored subject, and the whole is trimmed.
    mail.subject = (Language::pair("mailInfo_detailed_reply", "mailInfoDetailedReply")
                    + record.value(QStringLiteral("subject")).toString())
                       .trimmed();
    // Threaded under the mail it answers, where the record knows its id.
    mail.inReplyTo = record.value(QStringLiteral("messageid")).toString().trimmed();
    // Stored references are space-separated; empty pieces from repeated spaces are dropped.
    mail.references = record.value(QStringLiteral("references")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // An unknown key leaves html untouched here.
    if (const Answer *a = answer(key))
        mail.html = Language::pair(a->text, a->textDisambiguation).trimmed();
    return mail;
}

QString QuickReplyRules::iconPath(const QString &key)
{
    // Prefers the Qt resource copy, otherwise a path relative to the working directory.
    const QString compiled = QStringLiteral(":/images/Skin/quickreply/kshf_normal_%1.png").arg(key);
    return QFile::exists(compiled) ? compiled : QStringLiteral("Skin/quickreply/kshf_normal_%1.png").arg(key);
}

int QuickReplyRules::rowStart(int stripWidth, int visibleCount, int buttonWidth)
{
    // Integer division: a 400 px strip with 3 buttons of 60 gives (400-180)/2 = 110. A row wider
    // than the strip gives a negative start.
    return (stripWidth - visibleCount * buttonWidth) / 2;
}
