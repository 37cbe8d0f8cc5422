#pragma once

#include <QSet>
#include <QSqlRecord>
#include <QString>
#include <QWidget>

class MailWebPage;
class QLabel;
class QPushButton;

// The line above a mail body that says its remote pictures and styles were
// blocked and lets the user load them: for this mail (until the program
// ends) or always for its sender (kept with the account, withdrawn in the
// settings). Shown only when the page asked for something remote.
class RemoteContentBar : public QWidget
{
    Q_OBJECT

public:
    RemoteContentBar(MailWebPage *page, QWidget *parent = nullptr);

    // Whether `record` of `account` may load remote content, by an earlier
    // choice; remembers the mail for the buttons. Hides the bar until the
    // page has loaded.
    bool prepare(const QSqlRecord &record, const QString &account);

Q_SIGNALS:
    // A choice was made: the mail is to be shown again with remote content.
    void signalRemoteContentChosen();

private:
    void pageLoaded();
    void choose(bool always);

    MailWebPage *m_page;
    QLabel *m_label;
    QPushButton *m_buttonMail;
    QPushButton *m_buttonSender;
    QSqlRecord m_record;
    QString m_account;
    bool m_allowed = false;
    // Mails shown with remote content by a choice for them alone.
    QSet<QString> m_shownMails;
};
