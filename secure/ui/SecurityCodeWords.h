#pragma once

#include "app/OperationResult.h"

#include <QString>

class QToolButton;
class SecurityCodeService;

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
    static QString limitText(const SecurityCodeService &service, const OperationResult &result);
    // For a request that never got the service's judgement (no connection,
    // no answer, a broken answer); empty otherwise.
    static QString unreachableText(const OperationResult &result);
    // Shows `text` in a tip button, wrapped to the button's width.
    static void showTip(QToolButton *tip, const QString &text);
    static void showTip(QToolButton *tip, const char *key, const char *disambiguation);
};
