#pragma once

#include <QString>

class HttpsTestServer;

// An RSA key pair made with the openssl tool (genrsa), in the forms the
// program meets: the Base64 bodies of the key texts and the PEM files.
struct TestKeys
{
    QString publicKeyText;   // SubjectPublicKeyInfo body, one line
    QString privateKeyText;  // PKCS#1 body, one line
    QString publicPemFile;
    QString privatePemFile;  // PKCS#1 PEM

    // Writes the files into `dir`; false with a reason on failure.
    bool generate(const QString &dir, int bits, QString *error);

    // The Base64 body of a PEM text, armour and line breaks removed.
    static QString pemBody(const QByteArray &pem);
    // PEM line breaks as the service's writer sends them (CR LF every 64).
    static QString withCrLf(const QString &body);
};

// Makes `keys` the process-wide key pair the way the program gets one: a
// granted userLogin reply of the HTTPS test server for `address`. The
// profile's config.ini must point at the server already.
bool installUserKeys(HttpsTestServer &server, const TestKeys &keys, const QString &address, QString *error);
