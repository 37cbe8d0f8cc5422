#pragma once

#include <QAtomicInt>
#include <QMutex>
#include <QString>
#include <QWebEngineUrlRequestInterceptor>

// Keeps a shown mail inert on the network: every request of the page is
// blocked except `data:` and `file:` inside the mail's own download folder
// (its inline pictures). Remote pictures, style sheets, frames, fonts and
// prefetches never leave the machine, so opening a mail tells no sender
// that it was read.
class MailContentGuard : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit MailContentGuard(QObject *parent = nullptr);

    // The folder whose files the mail may show; empty: no file at all.
    void setAllowedFolder(const QString &folder);
    static bool isAllowed(const QUrl &url, const QString &allowedFolder);
    // The user chose to see this mail's remote pictures and style sheets:
    // http(s) requests of those two kinds pass; frames, scripts, fonts,
    // media and everything else stay blocked.
    void setRemoteAllowed(bool allowed);
    static bool isRemoteContent(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type);
    // Remote requests refused since the last setRemoteAllowed(): the mail
    // has remote content the user might choose to see.
    int remoteBlockedCount() const { return m_remoteBlocked.loadRelaxed(); }
    // Whether a link the user clicked in a mail goes to the desktop: web
    // and mail addresses only. A file: link (the page's base is the mail's
    // own folder, which holds what the sender attached) or another
    // program's scheme would have the desktop open or run the sender's file.
    static bool mayOpenLink(const QUrl &url);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
    // Requests refused so far (read from any thread).
    int blockedCount() const { return m_blocked.loadRelaxed(); }

private:
    // Written on the user-interface thread between pages, read on the IO
    // thread: a copy under the lock keeps the two apart.
    QString allowedFolder() const;

    mutable QMutex m_mutex;
    QString m_allowedFolder;
    QAtomicInt m_blocked;
    QAtomicInt m_remoteAllowed;
    QAtomicInt m_remoteBlocked;
};
