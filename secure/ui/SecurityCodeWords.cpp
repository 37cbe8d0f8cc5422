/*
 * Turns flow refusals and local input checks into user-facing text and shows it in a tip button.
 * refusalText() and requestRefusalText() both put an unreachable service first, then a limit
 * message with its wait; only refusalText() falls back to a key the caller gives. showTip() wraps
 * the text to the button's width and shows it with an error icon.
 */
#include "secure/ui/SecurityCodeWords.h"

#include "app/Language.h"
#include "secure/SecurityCodeFlow.h"

#include <QFontMetrics>
#include <QIcon>
#include <QToolButton>

QString SecurityCodeWords::waitText(int seconds)
{
    // Waits are rounded up and never shown as zero. Examples: 0 gives 1 second, 61 gives 2
    // minutes, 3600 gives 60 minutes, 7200 gives 2 hours and 7201 gives 3 hours.
    seconds = qMax(seconds, 1);
    if (seconds < 60)
        return Language::pair("securityCode_wait_seconds", "securityCodeWaitSeconds").arg(seconds);
    if (seconds < 2 * 3600)
        return Language::pair("securityCode_wait_minutes", "securityCodeWaitMinutes").arg((seconds + 59) / 60);
    return Language::pair("securityCode_wait_hours", "securityCodeWaitHours").arg((seconds + 3599) / 3600);
}

QString SecurityCodeWords::limitText(const SecurityCodeFlow &flow)
{
    const QString wait = waitText(flow.retryAfterSeconds());
    // Only the three limit refusals have a wait text. Any other refusal yields empty, which
    // callers read as "no limit".
    switch (flow.refusal()) {
    case SecurityCodeFlow::Blocked:
        return Language::pair("securityCode_content_blocked", "securityCodeContentBlocked").arg(wait);
    case SecurityCodeFlow::TooManyCodes:
        return Language::pair("securityCode_content_tooManyCodes", "securityCodeContentTooManyCodes").arg(wait);
    case SecurityCodeFlow::TooManyTries:
        return Language::pair("securityCode_content_tooManyTries", "securityCodeContentTooManyTries").arg(wait);
    default:
        return QString();
    }
}

QString SecurityCodeWords::refusalText(const SecurityCodeFlow &flow, const char *key, const char *disambiguation)
{
    if (flow.refusal() == SecurityCodeFlow::Unreachable)
        return unreachableText();
    const QString limit = limitText(flow);
    // A limit message with its wait replaces the caller's generic key.
    return limit.isEmpty() ? Language::pair(key, disambiguation) : limit;
}

QString SecurityCodeWords::unreachableText()
{
    return Language::pair("securityCode_content_unreachable", "securityCodeContentUnreachable");
}

QString SecurityCodeWords::requestRefusalText(const SecurityCodeFlow &flow)
{
    if (flow.refusal() == SecurityCodeFlow::Unreachable)
        return unreachableText();
    // Unlike refusalText(), this has no fallback; empty means the refusal has no specific wording.
    return limitText(flow);
}

QString SecurityCodeWords::newCodeProblem(const QString &first, const QString &second)
{
    if (first.isEmpty() || second.isEmpty())
        return Language::pair("msg_content_inputCannotBeNull", "msgContentInputCannotBeNull");
    // The second entry only has to match the first in length here, so entries of different lengths
    // get the length message before the "not the same" one.
    if (first.size() != SecurityCodeFlow::SecurityCodeLength || second.size() != first.size())
        return Language::pair("msg_content_inputsLengthMustBeFour", "msgContentInputsLengthMustBeFour");
    if (first != second)
        return Language::pair("msg_content_inputsNotBeSame", "msgContentInputsNotBeSame");
    return QString();
}

void SecurityCodeWords::showTip(QToolButton *tip, const QString &text)
{
    // A tool button draws its text on one line per "\n"; break the words
    // so a long message stays inside the button.
    const QFontMetrics metrics(tip->font());
    // The usable width is the button's width less its icon and 16 pixels, but never below 60
    // pixels, so a button not yet laid out still wraps.
    const int width = qMax(60, tip->width() - tip->iconSize().width() - 16);
    QStringList lines;
    QString line;
    // Text that contains spaces wraps between words; text without spaces wraps between characters.
    const bool spaced = text.contains(QLatin1Char(' '));
    const QStringList words = spaced ? text.split(QLatin1Char(' ')) : QStringList();
    if (spaced) {
        for (const QString &word : words) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // A single word wider than the line still goes on its own line, unbroken.
            if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
                lines << line;
                line = word;
            } else {
                line = candidate;
            }
        }
    } else {
        for (const QChar c : text) {
            if (!line.isEmpty() && metrics.horizontalAdvance(line + c) > width) {
                lines << line;
                line.clear();
            }
            line += c;
        }
    }
    if (!line.isEmpty())
        lines << line;
    tip->setIcon(QIcon(QStringLiteral("Skin/cuowu.png")));
    tip->setText(lines.join(QLatin1Char('\n')));
    // The tool tip keeps the unwrapped text.
    tip->setToolTip(text);
    tip->show();
}

void SecurityCodeWords::showTip(QToolButton *tip, const char *key, const char *disambiguation)
{
    showTip(tip, Language::pair(key, disambiguation));
}
