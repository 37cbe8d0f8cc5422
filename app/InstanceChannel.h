#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QStringList>

// One running client per profile folder. A later start hands its whole
// argument list to the running one through a local socket in the profile
// folder and ends; the running one dispatches it (files to open, and what
// else the command line may carry).
class InstanceChannel : public QObject
{
    Q_OBJECT

public:
    // A request is a handful of paths or links; anything larger is not ours.
    static constexpr qint64 MaxRequestBytes = 1 << 20;

    explicit InstanceChannel(const QString &profileFolder, QObject *parent = nullptr);
    ~InstanceChannel() override;

    // The socket's full path. It lives in the profile folder (0700), where
    // no other user can put or take it. Socket paths are short (about 100
    // bytes): a deep profile folder gets a short hashed name in the user's
    // runtime folder ($XDG_RUNTIME_DIR), else in a private folder of this
    // user under the temporary folder. Either folder is used only when it
    // is a real folder owned by this user and closed to others; otherwise
    // the name is empty and there is no channel (each start runs alone).
    static QString serverName(const QString &profileFolder);
    // A private folder for sockets: `path` (created 0700 when missing) is a
    // folder, not a link, owned by this user, with no group or other bits.
    static bool isPrivateFolder(const QString &path, bool create);
    // Arguments as the running client must read them: paths made absolute
    // against `workingFolder` (the client changes into its profile folder),
    // links with a scheme ("file:", "mailto:") and options left as they are.
    static QStringList absoluteArguments(const QStringList &arguments, const QString &workingFolder);

    // Hands `arguments` to a running client. True once that client has
    // taken them; false when none is running (or it did not answer). A
    // socket, or a listener behind it, of another user gets nothing.
    bool forward(const QStringList &arguments, int timeoutMs = 5000) const;
    // Becomes the running client: listens for later starts, for this user
    // only. A socket of this user left by a crashed client is replaced; one
    // of another user is left alone and listen() fails.
    bool listen();
    // Requests that arrive before the main window exists are held; from
    // release() on (held ones first) each is emitted at once.
    void release();

Q_SIGNALS:
    void signalArgumentsReceived(const QStringList &arguments);

private:
    void accept();

    QString m_name;
    QLocalServer m_server;
    bool m_released = false;
    QList<QStringList> m_held;
};
