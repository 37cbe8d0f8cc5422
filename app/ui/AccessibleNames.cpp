/*
 * Gives picture-only and one-letter buttons a spoken name. A fixed table maps object names to
 * catalogue keys, and nameButtons walks that table over every matching button under a root widget.
 * Names that are already set are left untouched.
 */
#include "app/ui/AccessibleNames.h"

#include "app/Language.h"

#include <QAbstractButton>
#include <QWidget>

namespace {

// One table row holds the object name to search for, plus the key and disambiguation that
// Language::pair turns into the text.
struct Name
{
    const char *objectName;
    const char *key;
    const char *disambiguation;
};

// Several object names share one key, such as the minimise, maximise and close buttons of the main
// window and the compose window. One object name can also match several buttons when more than one
// copy of a form lies under the root.
constexpr Name Names[] = {
    {"pushButtonMainWindowMail", "a11y_mailView", "a11yMailView"},
    {"pushButtonMainWindowContact", "a11y_contactView", "a11yContactView"},
    {"pushButtonMenuExtern", "a11y_mainMenu", "a11yMainMenu"},
    {"pushButtonMainWindowMinimize", "a11y_minimize", "a11yMinimize"},
    {"pushButtonMainWindowMaximize", "a11y_maximize", "a11yMaximize"},
    {"pushButtonMainWindowClose", "a11y_close", "a11yClose"},
    {"pushButtonWriteMailMinimize", "a11y_minimize", "a11yMinimize"},
    {"pushButtonWriteMailMaximize", "a11y_maximize", "a11yMaximize"},
    {"pushButtonWriteMailClose", "a11y_close", "a11yClose"},
    {"pushButtonSearchExtend", "a11y_searchExtend", "a11ySearchExtend"},
    {"pushButtonPageDetailedMailInfoEncrypt", "a11y_lockMail", "a11yLockMail"},
    {"pushButtonAttachExtend", "a11y_attachExtend", "a11yAttachExtend"},
    {"toolButtonQuickReplySendingContent", "a11y_quickReplySending", "a11yQuickReplySending"},
    {"pushButtonQuickReplyRevocation", "a11y_quickReplyRevoke", "a11yQuickReplyRevoke"},
    {"toolButtonQuickReplySentContent", "a11y_quickReplySent", "a11yQuickReplySent"},
    {"pushButtonReceiver", "a11y_pickReceiver", "a11yPickReceiver"},
    {"pushButtonCC", "a11y_pickCc", "a11yPickCc"},
    {"pushButtonBCC", "a11y_pickBcc", "a11yPickBcc"},
    {"toolButtonWriteMailBold", "a11y_bold", "a11yBold"},
    {"toolButtonWriteMailItalic", "a11y_italic", "a11yItalic"},
    {"toolButtonWriteMailUnderline", "a11y_underline", "a11yUnderline"},
    {"toolButtonWriteMailColor", "a11y_textColor", "a11yTextColor"},
    // Quick answers show a word, in Chinese often one sign: the whole answer.
    {"toolButtonQuickReplyOK", "mailInfo_detailed_quickReplyOK", "mailInfoDetailedQuickReplyOK"},
    {"toolButtonQuickReplyThanks", "mailInfo_detailed_quickReplyThanks", "mailInfoDetailedQuickReplyThanks"},
    {"toolButtonQuickReplyPraise", "mailInfo_detailed_quickReplyPraise", "mailInfoDetailedQuickReplyPraise"},
    {"toolButtonQuickReplyAgree", "mailInfo_detailed_quickReplyAgree", "mailInfoDetailedQuickReplyAgree"},
    {"toolButtonQuickReplyCall", "mailInfo_detailed_quickReplyCall", "mailInfoDetailedQuickReplyCall"},
    {"toolButtonQuickReplyGoodIdea", "mailInfo_detailed_quickReplyGoodIdea", "mailInfoDetailedQuickReplyGoodIdea"},
    {"toolButtonQuickReplyWait", "mailInfo_detailed_quickReplyWait", "mailInfoDetailedQuickReplyWait"},
};

} // namespace

void AccessibleNames::nameButtons(QWidget *root)
{
    for (const Name &n : Names) {
        // findChildren searches every descendant of root, not just direct children, so a button
        // nested in any layout or page is found. A name with no match only costs the search.
        const auto buttons = root->findChildren<QAbstractButton *>(QLatin1String(n.objectName));
        for (QAbstractButton *button : buttons) {
            // A name set earlier, in the form or by an earlier call, is kept. Calling this again
            // after a language change therefore leaves names from the old language in place.
            if (button->accessibleName().isEmpty())
                button->setAccessibleName(Language::pair(n.key, n.disambiguation));
        }
    }
}
