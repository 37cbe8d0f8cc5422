#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>

class ServerHarness;

// One securemaild process for a test, configured from a map of INI keys,
// with its log in a file; and plain HTTPS calls to it over QSslSocket, so
// a request goes out byte for byte as written (no URL normalisation).
class ServiceInstance
{
public:
    struct Reply
    {
        int status = 0; // 0: no answer (connection closed or failed)
        QByteArray headers;
        QByteArray body;
        QJsonObject json;
    };

    // Settings common to the tests: the harness's certificate, its Postfix
    // for code mail, and `dir` for the store and master key unless given.
    static QMap<QString, QString> baseSettings(const ServerHarness &servers, const QString &dir);

    ServiceInstance(const QString &dir, const QMap<QString, QString> &settings, const QString &caFile);
    ~ServiceInstance();

    // Starts and waits for "listening on"; false with the log on failure.
    bool start();
    void stop();
    // SIGTERM, then true when the service exits by itself, normally, within
    // `timeoutMs`; otherwise it is killed and false comes back.
    bool stopWithin(int timeoutMs);
    quint16 port() const { return m_port; }
    QString log() const;
    QString configFile() const { return m_configFile; }
    int exitCode() const { return m_process.exitCode(); }

    Reply get(const QByteArray &target, const QByteArray &token = QByteArray()) const;
    // Sends `request` as it stands and reads the answer until the server
    // closes or `timeoutMs` pass.
    Reply raw(const QByteArray &request, int timeoutMs = 15000) const;

private:
    QString m_dir;
    QString m_configFile;
    QString m_logFile;
    QString m_caFile;
    mutable QProcess m_process;
    quint16 m_port = 0;
};
