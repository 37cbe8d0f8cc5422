#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// A securemaild of a test's own: the shared service's settings with a fresh
// store and key, and the given settings changed. The shared service keeps
// what earlier tests left (codes set, blocks); this one starts empty.
class PrivateService
{
public:
    PrivateService() = default;
    ~PrivateService();

    bool start(const QString &securemaild, const QMap<QString, QVariant> &overrides);
    QString baseUrl() const { return m_baseUrl; }
    // The end of the service's output, for a failure message.
    QString logTail(int lines = 15) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_baseUrl;
};
