#pragma once

#include <QString>
#include <QStringList>

// A throw-away CA and one server certificate signed by it, made with the
// openssl tool (EC keys: quick to generate). Files in `folder`: ca.pem,
// server.pem, server.key.
class TestCertificates
{
public:
    static bool create(const QString &folder, const QStringList &dnsNames, QString *error);
};
