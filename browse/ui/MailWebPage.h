#pragma once

#include <QWebEnginePage>

class MailContentGuard;

// The page a mail body is shown in: no script, no plugin, nothing remote,
// and no navigation. A clicked link goes to the desktop's own handler
// (signalLinkClicked), never into the pane; every other navigation (meta
// refresh, form submission, frames) is refused.
class MailWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit MailWebPage(QObject *parent = nullptr);

    // Shows `html` with the pictures of `mailFolder` (may be empty), and
    // its remote pictures and style sheets when `remoteAllowed`.
    void showMail(const QString &html, const QString &mailFolder, bool remoteAllowed = false);
    // Hides remote pictures that will not load, so they leave no
    // broken-picture frames: a style sheet of our own put first.
    static QString withBlockedPicturesHidden(const QString &html);
    MailContentGuard *guard() const { return m_guard; }

    // Whether a stored body is plain text: the mail said text/plain, or the
    // body is what the decoder makes of plain text (escaped text and line
    // breaks, no other markup).
    static bool isPlainText(const QString &contentType, const QString &content);
    // A stored plain-text body as a page that keeps its spaces, tabs and
    // line breaks in a fixed-width font, wrapping long lines.
    static QString plainTextPage(const QString &content);

    // The one profile of mail pages: off the record, so a mail leaves no
    // cookie, cache entry or storage behind.
    static QWebEngineProfile *mailProfile();

Q_SIGNALS:
    void signalLinkClicked(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    MailContentGuard *m_guard;
    // The document handed to showMail(); the only navigation allowed.
    QUrl m_expected;
    bool m_loading = false;
};
