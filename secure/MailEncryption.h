#pragma once

#include "secure/MailKeyPair.h"

#include <QString>

// The encrypted-mail text that peers of this system exchange as a
// ".tervalin" attachment, one line of ASCII:
//
//   nonce(16) | len1+1 "a" len2-1 "x" "5"... (header padded to 32)
//   | part 1: Base64(DES(sender's public key text, wrapping key))
//   | part 2: Base64(mail key sealed with the sender's private key)
//   | part 3: Base64(DES(MIME text, mail key))
//
// nonce = md5MiddleHex(send time text); wrapping key = md5MiddleHex(address
// text + nonce), where the address text is canonicalAddressText of the
// sender, To and Cc. Both sides use sender, To and Cc, so mail with Cc
// recipients opens on the receiving side.
class MailEncryption
{
public:
    static constexpr int HeaderLength = 32;
    static constexpr int NonceLength = 16;
    // The reader's answer when the key in the mail does not open it.
    static constexpr const char *DecryptFailed = "RSA decrypt failed";
    static constexpr const char *NoticePath = "/MailServer/indexPage.action?uid=%1";

    // Characters 8 to 23 of the lower-case hex MD5 of the text's Latin-1 bytes.
    static QString md5MiddleHex(const QString &text);

    // The mail's addresses in one order-independent text: entries split at
    // ";", each reduced to its bracketed address, optionally cut at the
    // first CR LF, repeats dropped, sorted by character code and joined
    // without separator. A text without ";" comes back unchanged.
    static QString canonicalAddressText(const QString &text, bool cutLineEnds);

    // Encrypts a complete MIME text with the sender's key pair for the given
    // send time text ("yyyyMMddhhmmsszzz"), sender box text and To and Cc
    // texts as typed. False when the key step fails (no usable private key);
    // `encrypted` is then left alone.
    static bool encryptMailText(const QString &plain, const QString &sendTime, const QString &sender,
                                const QString &to, const QString &cc, const MailKeyPair &keys,
                                QString *encrypted);

    // Decrypts an encrypted-mail text for the received mail whose stored
    // `sendercomplete`, `receiver` and `cc` are given. Returns the inner MIME text;
    // exactly "RSA decrypt failed" when the mail does not open (wrong
    // addresses, damaged parts, unusable key); an empty text when it is too
    // short to be one, after handing the format-error notice to the
    // user-interface thread. Safe on any thread: it reads no process-wide
    // key, only the key carried in the mail.
    static QString decryptMailBody(const QString &text, const QString &senderComplete, const QString &receiver,
                                   const QString &cc);

    // The HTML body that replaces an encrypted mail's visible body: the tip
    // and a link to the mail's page on the secure mail service at
    // `serviceBaseUrl`; the outer message adds the closing text.
    static QString noticeHtml(const QString &sendTime, bool outerMessage, const QString &serviceBaseUrl);

    // The program's local 8-bit encoding for mail text: the locale's; bytes
    // that are not valid UTF-8 under a UTF-8 locale are read as GB18030,
    // which covers what a Chinese Windows peer writes.
    static QByteArray toLocal8Bit(const QString &text);
    static QString fromLocal8Bit(const QByteArray &bytes);
};
