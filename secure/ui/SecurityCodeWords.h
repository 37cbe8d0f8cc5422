#pragma once

#include <QString>

class QToolButton;
class SecurityCodeFlow;

// The words the security-code dialogs and the settings dialog's security
// pages show, and their red tip.
class SecurityCodeWords
{
public:
    // A wait as people say it: "45 seconds", "15 minutes", "2 hours"
    // (rounded up).
    static QString waitText(int seconds);
    // For a refusal that is the service's limit (too many wrong security
    // codes, too many verification codes sent): what happened and how long
    // to wait. Empty for every other outcome.
    static QString limitText(const SecurityCodeFlow &flow);
    // The limit, the unreachable service, or else the words of `key`.
    static QString refusalText(const SecurityCodeFlow &flow, const char *key, const char *disambiguation);
    // For a request that never got the service's judgement (no connection,
    // no answer, a broken answer).
    static QString unreachableText();
    // A refused request for a verification code: the limit or the
    // unreachable service; empty for a plain refusal.
    static QString requestRefusalText(const SecurityCodeFlow &flow);
    // The rule of every new code, typed twice: both filled, 4 digits, the
    // same; what is wrong, or empty.
    static QString newCodeProblem(const QString &first, const QString &second);
    // Shows `text` in a tip button, wrapped to the button's width.
    static void showTip(QToolButton *tip, const QString &text);
    static void showTip(QToolButton *tip, const char *key, const char *disambiguation);
};
