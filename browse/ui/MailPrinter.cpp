#include "browse/ui/MailPrinter.h"

#include "app/Language.h"
#include "browse/ReadingPaneRules.h"
#include "browse/ui/MailWebPage.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QWebEngineView>

namespace {

QString field(const QSqlRecord &record, const char *name)
{
    return record.value(QLatin1String(name)).toString();
}

} // namespace

MailPrinter::MailPrinter(QObject *parent)
    : QObject(parent)
    , m_view(new QWebEngineView)
    , m_page(new MailWebPage(m_view))
{
    m_view->setPage(m_page);
    // Laid out at A4 width, never on screen.
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    m_view->resize(794, 1123);
    m_view->show();
    connect(m_page, &QWebEnginePage::loadFinished, this, &MailPrinter::signalLoaded);
    connect(m_page, &QWebEnginePage::pdfPrintingFinished, this, &MailPrinter::signalPdfSaved);
    connect(m_view, &QWebEngineView::printFinished, this, &MailPrinter::signalPrinted);
}

MailPrinter::~MailPrinter()
{
    delete m_view;
}

QString MailPrinter::printPage(const QSqlRecord &record)
{
    const QString content = field(record, "content");
    QString subject = field(record, "subject");
    if (subject.trimmed().isEmpty())
        subject = Language::pair("mailInfo_detailed_noSubject", "mailInfoDetailedNoSubject");
    const std::pair<QString, QString> rows[] = {
        {Language::pair("mailInfo_detailed_sender", "mailInfoDetailedSender"), field(record, "sendercomplete")},
        {Language::pair("mailInfo_detailed_receiver", "mailInfoDetailedReceiver"), field(record, "receiver")},
        {Language::pair("mailInfo_detailed_cc", "mailInfoDetailedCc"), field(record, "cc")},
        {Language::pair("mailInfo_detailed_dateTime", "mailInfoDetailedDateTime"),
         ReadingPaneRules::localWeekday(field(record, "date"))},
        {Language::pair("mailInfo_print_subject", "mailInfoPrintSubject"), subject}};
    QString head;
    for (const auto &[label, value] : rows) {
        if (value.trimmed().isEmpty())
            continue;
        head += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>")
                    .arg(label.trimmed().toHtmlEscaped(), value.toHtmlEscaped());
    }
    const bool plain = MailWebPage::isPlainText(field(record, "contenttype"), content);
    // A plain body is stored escaped with <br> line breaks; white-space
    // keeps its columns of spaces.
    const QString body = plain ? QStringLiteral("<pre class=\"plain\">%1</pre>").arg(content) : content;
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                          "table.mailhead{border-collapse:collapse;margin:0 0 8px 0;font-family:sans-serif;"
                          "font-size:12px;}"
                          "table.mailhead th{text-align:left;padding:1px 12px 1px 0;white-space:nowrap;"
                          "vertical-align:top;}"
                          "table.mailhead td{padding:1px 0;overflow-wrap:anywhere;}"
                          "hr.mailhead{border:none;border-top:1px solid #888;margin:0 0 12px 0;}"
                          "pre.plain{white-space:pre-wrap;overflow-wrap:anywhere;font-family:monospace;}"
                          "img{max-width:100%;}"
                          "</style></head><body><table class=\"mailhead\">")
        + head + QStringLiteral("</table><hr class=\"mailhead\">") + body + QStringLiteral("</body></html>");
}

void MailPrinter::load(const QSqlRecord &record, const QString &mailFolder)
{
    m_page->showMail(printPage(record), mailFolder);
}

void MailPrinter::saveAsPdf(const QString &path)
{
    m_page->printToPdf(path, QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15)));
}

void MailPrinter::print(QPrinter *printer)
{
    m_view->print(printer);
}
