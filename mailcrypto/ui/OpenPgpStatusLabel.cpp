/*
 * Turns an OpenPgpMailOutcome into a two-line text, encryption first and signature second, and
 * picks a warning style or the other style for it. showOutcome combines both and hides the label
 * for mail that is not OpenPGP.
 */
#include "mailcrypto/ui/OpenPgpStatusLabel.h"

#include "app/Language.h"

namespace {

// Fingerprints are read in groups of four.
QString grouped(const QString &hex)
{
    QStringList groups;
    // "ABCDEF0123456789" becomes "ABCD EF01 2345 6789"; a length that is not a multiple of four
    // leaves a shorter last group.
    for (qsizetype i = 0; i < hex.size(); i += 4)
        groups << hex.mid(i, 4);
    return groups.join(QLatin1Char(' '));
}

} // namespace

OpenPgpStatusLabel::OpenPgpStatusLabel(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("labelOpenPgpStatus"));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text shows signer names taken from mail literally, never as markup.
    setTextFormat(Qt::PlainText);
    // The label stays hidden until showOutcome gets an OpenPGP outcome.
    hide();
}

bool OpenPgpStatusLabel::isWarning(const OpenPgpMailOutcome &outcome)
{
    // Mail that is not OpenPGP never warns. Mail that could not be opened, or carries a bad,
    // unknown or changed-key signature, always warns.
    return outcome.openPgp
        && (!outcome.opened || outcome.signature == OpenPgpMailOutcome::BadSignature
            || outcome.signature == OpenPgpMailOutcome::UnknownKey || outcome.signature == OpenPgpMailOutcome::KeyChanged);
}

QString OpenPgpStatusLabel::textFor(const OpenPgpMailOutcome &outcome)
{
    if (!outcome.openPgp)
        return QString();
    // When the mail was not opened, only the failure is shown, without the encryption and
    // signature lines.
    if (!outcome.opened)
        return Language::pair("openPgp_status_cannotOpen", "openPgpStatusCannotOpen").arg(outcome.failure);
    QString signature;
    switch (outcome.signature) {
    case OpenPgpMailOutcome::NotSigned:
        signature = Language::pair("openPgp_status_notSigned", "openPgpStatusNotSigned");
        break;
    case OpenPgpMailOutcome::SignedBy:
        signature = (outcome.verified
                         ? Language::pair("openPgp_status_signedByVerified", "openPgpStatusSignedByVerified")
                         : Language::pair("openPgp_status_signedBy", "openPgpStatusSignedBy"))
                        .arg(outcome.signer, grouped(outcome.fingerprint));
        break;
    case OpenPgpMailOutcome::BadSignature:
        signature = Language::pair("openPgp_status_badSignature", "openPgpStatusBadSignature");
        break;
    case OpenPgpMailOutcome::UnknownKey:
        signature = Language::pair("openPgp_status_unknownKey", "openPgpStatusUnknownKey").arg(outcome.keyId);
        break;
    case OpenPgpMailOutcome::KeyChanged:
        signature = Language::pair("openPgp_status_keyChanged", "openPgpStatusKeyChanged")
                        .arg(outcome.signer,
                             outcome.fingerprint.isEmpty() ? outcome.keyId : grouped(outcome.fingerprint));
        break;
    }
    const QString encryption = outcome.encrypted ? Language::pair("openPgp_status_encrypted", "openPgpStatusEncrypted")
                                                 : Language::pair("openPgp_status_notEncrypted",
                                                                  "openPgpStatusNotEncrypted");
    return encryption + QLatin1Char('\n') + signature;
}

void OpenPgpStatusLabel::showOutcome(const OpenPgpMailOutcome &outcome)
{
    const QString text = textFor(outcome);
    setText(text);
    setStyleSheet(isWarning(outcome) ? QStringLiteral("color:#c0392b;font:12px;")
                                     : QStringLiteral("color:#2e7d32;font:12px;"));
    // textFor is empty only for mail that is not OpenPGP, so such mail hides the label.
    setVisible(!text.isEmpty());
}
