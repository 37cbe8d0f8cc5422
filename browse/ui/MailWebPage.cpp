#include "browse/ui/MailWebPage.h"

#include "browse/ui/MailContentGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

MailWebPage::MailWebPage(QObject *parent)
    : QWebEnginePage(mailProfile(), parent)
    , m_guard(new MailContentGuard(this))
{
    setUrlRequestInterceptor(m_guard);
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    // The page's own base is a file: URL; remote loads must reach the guard,
    // which refuses them unless the user chose otherwise, and which counts
    // them for the bar that offers that choice.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    // The pane's scroll area scrolls; the page is laid out at its full size.
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
}

QWebEngineProfile *MailWebPage::mailProfile()
{
    static QWebEngineProfile *profile = [] {
        auto *p = new QWebEngineProfile(QCoreApplication::instance());
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        return p;
    }();
    return profile;
}

QString MailWebPage::withBlockedPicturesHidden(const QString &html)
{
    // Before the mail's own markup: a <style> ahead of <html> still
    // applies, and the mail cannot close it. A doctype stays first, or the
    // page would be laid out in quirks mode.
    const QString style = QStringLiteral("<style>img[src^=\"http:\" i],img[src^=\"https:\" i],img[src^=\"//\"],"
                                         "input[type=\"image\" i]{display:none !important;}</style>");
    int at = 0;
    while (at < html.size() && html.at(at).isSpace())
        ++at;
    if (html.mid(at, 9).compare(QLatin1String("<!doctype"), Qt::CaseInsensitive) == 0) {
        const int end = html.indexOf(QLatin1Char('>'), at);
        if (end > 0)
            return html.left(end + 1) + style + html.mid(end + 1);
    }
    return style + html;
}

void MailWebPage::showMail(const QString &html, const QString &mailFolder, bool remoteAllowed)
{
    m_guard->setAllowedFolder(mailFolder);
    m_guard->setRemoteAllowed(remoteAllowed);
    // A file base inside the mail's folder lets the page read its own
    // pictures (a data: document may not read files); the guard keeps it to
    // that folder.
    const QString base = mailFolder.isEmpty() ? QDir::current().absoluteFilePath(QStringLiteral("Download"))
                                              : QDir(mailFolder).absolutePath();
    m_expected = QUrl::fromLocalFile(base + QLatin1Char('/'));
    m_loading = true;
    setHtml(remoteAllowed ? html : withBlockedPicturesHidden(html), m_expected);
}

bool MailWebPage::isPlainText(const QString &contentType, const QString &content)
{
    const QString type = contentType.trimmed().toLower();
    if (type.startsWith(QLatin1String("text/plain")))
        return true;
    if (type.startsWith(QLatin1String("text/html")))
        return false;
    // A multipart mail whose body is its plain part.
    QString rest = content;
    rest.remove(QLatin1String("<br>"));
    return !rest.contains(QLatin1Char('<'));
}

QString MailWebPage::plainTextPage(const QString &content)
{
    // Tables and code in plain mail are laid out in columns of spaces and
    // tabs: they need the whitespace kept and every character one width.
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                          "body{margin:8px;}"
                          "pre.plain{margin:0;white-space:pre-wrap;overflow-wrap:anywhere;tab-size:8;"
                          "font-family:\"DejaVu Sans Mono\",\"Noto Sans Mono CJK SC\",monospace;font-size:13px;}"
                          "</style></head><body><pre class=\"plain\">")
        + content + QStringLiteral("</pre></body></html>");
}

bool MailWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        Q_EMIT signalLinkClicked(url);
        return false;
    }
    // The document itself: setHtml navigates once to a data: URL (or the
    // base for large pages). Everything after it is the mail trying to go
    // somewhere.
    if (isMainFrame && m_loading && (url.scheme() == QLatin1String("data") || url == m_expected)) {
        m_loading = false;
        return true;
    }
    return false;
}

QWebEnginePage *MailWebPage::createWindow(WebWindowType)
{
    return nullptr;
}
