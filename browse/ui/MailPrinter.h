#pragma once

#include <QObject>
#include <QSqlRecord>
#include <QString>

class MailWebPage;
class QPrinter;
class QWebEngineView;

// A mail on paper or in a PDF file: a block of sender, recipients, copy
// recipients, date and subject above the body. The body is laid out by a
// mail page of its own, so the rules of the reading pane hold for print
// as well: its own pictures show, nothing remote loads, no script runs.
//
// One job per object: load(), then print() or saveAsPdf() once loaded.
class MailPrinter : public QObject
{
    Q_OBJECT

public:
    explicit MailPrinter(QObject *parent = nullptr);
    ~MailPrinter() override;

    // The page that is printed: the header block (texts escaped) and the
    // body, a plain-text body kept in its lines.
    static QString printPage(const QSqlRecord &record);

    // Lays the mail out with the pictures of `mailFolder`; signalLoaded
    // follows.
    void load(const QSqlRecord &record, const QString &mailFolder);
    void saveAsPdf(const QString &path);
    void print(QPrinter *printer);
    MailWebPage *page() const { return m_page; }

Q_SIGNALS:
    void signalLoaded(bool ok);
    void signalPdfSaved(const QString &path, bool ok);
    void signalPrinted(bool ok);

private:
    QWebEngineView *m_view;
    MailWebPage *m_page;
};
