#pragma once

#include "mailcrypto/OpenPgpMailOutcome.h"

#include <QLabel>

// The line above a shown mail that says what OpenPGP found: encrypted or
// not, signed by whom, or why it could not be opened. Hidden for mail that
// was no OpenPGP mail. A warning (bad signature, unknown or changed key,
// not opened) is drawn in the warning colour.
class OpenPgpStatusLabel : public QLabel
{
    Q_OBJECT

public:
    explicit OpenPgpStatusLabel(QWidget *parent = nullptr);

    void showOutcome(const OpenPgpMailOutcome &outcome);
    // The text for `outcome`, empty for mail that was no OpenPGP mail.
    static QString textFor(const OpenPgpMailOutcome &outcome);
    static bool isWarning(const OpenPgpMailOutcome &outcome);
};
