#pragma once

#include <QByteArray>

// Single DES, ECB mode, PKCS#7 padding. The DES key is the first 8 bytes of
// `key`, zero-filled when shorter. Neither call reports errors: a wrong key or
// damaged input yields meaningless bytes (see desDecrypt).
QByteArray desEncrypt(const QByteArray &plain, const QByteArray &key);

// Returns the update output followed by the final output; when the padding
// does not check, the final share is empty (all blocks but the last), and an
// incomplete trailing block is dropped.
QByteArray desDecrypt(const QByteArray &cipher, const QByteArray &key);
