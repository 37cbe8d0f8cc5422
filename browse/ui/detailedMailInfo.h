#pragma once

#include <QList>
#include <QPointer>
#include <QSqlRecord>
#include <QWidget>

class MailWebPage;
class MsgBox;
class OpenPgpStatusLabel;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTextEdit;
class QTimer;
class QToolButton;
class QWebEngineView;
class RemoteContentBar;
namespace Ui { class detailedMailInfo; }

// The reading pane: header block, subject, full header, attachments, the
// body in an inert web view, and under it the quick reply strip. One
// instance sits in the mail view (embedded: page 0 until a mail is shown),
// others fill standalone mail windows.
//
// A quick answer is sent 1.6 s after the click unless called back; it goes
// out through the send flow from the pane's account, and the answered mail
// remembers its key. Each pane stores the key for the mail it answered.
class detailedMailInfo : public QWidget
{
    Q_OBJECT

public:
    // Embedded pane of the mail view.
    explicit detailedMailInfo(QWidget *parent = nullptr);
    // Standalone pane showing `record` of `account` from the start.
    // `mailFolder`, when given, is where the mail's own pictures are (else
    // the mail's folder under "Download").
    detailedMailInfo(const QSqlRecord &record, const QString &account, QWidget *parent = nullptr,
                     const QString &mailFolder = QString());
    ~detailedMailInfo() override;

    // `receivedMail`: the lock button belongs to this mail (the embedded
    // pane decides by the open folder, the standalone by the record).
    void showRecord(const QSqlRecord &record, const QString &account, bool receivedMail);
    // Page 0 of the embedded pane: no mail.
    void showEmpty();

    bool isEmbedded() const { return m_embedded; }
    QSqlRecord record() const { return m_record; }
    QWebEngineView *webView() const { return m_webView; }
    MailWebPage *page() const { return m_page; }
    RemoteContentBar *remoteContentBar() const { return m_remoteBar; }
    // Copies the attachment in row `row` to `target`; an existing target is
    // left alone. False when nothing was written.
    bool saveAttachmentAs(int row, const QString &target) const;

    // The strip's sent page with the answer of `key`, for a mail answered
    // elsewhere (the standalone window of the mail the view shows).
    void showQuickReplySent(const QString &key);
    QStackedWidget *quickReplyStrip() const { return m_quickReply; }
    // The chosen answer while its countdown runs.
    bool isQuickReplyCounting() const { return m_quickTimer != nullptr; }

    // Redraws the lock button for a changed lock state of the shown mail.
    void setLocked(bool locked);

Q_SIGNALS:
    // A quick answer went out and was stored.
    void signalNotifyDisplayQuickReplySentForm(const QString &key);
    // The lock button was pressed on an encrypted mail.
    void signalChangeMailLockStateFromView(const QSqlRecord &record);

public Q_SLOTS:
    void slotPushButtonDisplayCompleteInfoClicked();
    void slotPushButtonAttachExtendClicked();
    void slotListWidgetShowAttachmentCustomContextMenuRequested(const QPoint &pos);
    void slotActionListWidgetSaveAs();
    void slotTextEditMailHeaderCustomContextMenuRequested(const QPoint &pos);
    void slotWebViewMailContentCustomContextMenuRequested(const QPoint &pos);
    void slotWebViewMailContentActionCopy();
    void slotWebViewMailContentActionSelectAll();
    void slotWebViewLinkClicked(const QUrl &url);
    void slotResizeWebViewMailContent(const QSizeF &size);
    void slotChangeWebViewMailContentSize();
    void slotResizeTextEditMailSubject();
    void slotToolButtonQuickReplyOKClicked();
    void slotToolButtonQuickReplyThanksClicked();
    void slotToolButtonQuickReplyPraiseClicked();
    void slotToolButtonQuickReplyAgreeClicked();
    void slotToolButtonQuickReplyCallClicked();
    void slotToolButtonQuickReplyGoodIdeaClicked();
    void slotToolButtonQuickReplyWaitClicked();
    void slotToolButtonQuickReplyMoreClicked();
    void slotPushButtonQuickReplyRevocationClicked();
    void slotQuickReplyTimeOut();
    void slotPushButtonPageDetailedMailInfoEncryptClicked();
    // The mail view settled a lock change of `record`: this pane follows
    // when it shows that mail.
    void slotChangeMailLockState(const QSqlRecord &record);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setUp(bool embedded);
    void showAttachments(const QString &attachmentText);
    void layOutAttachments();
    void elideNames();
    void updateHorizontalScrolling();
    void setUpQuickReply();
    void resetQuickReply(const QString &storedKey);
    void layOutQuickReply();
    void chooseQuickReply(const QString &key);
    void stopQuickReplyTimer();
    void sendQuickReply();
    void showQuickReplyFailure(const char *key, const char *disambiguation);
    QToolButton *answerButton(const QString &key) const;

    Ui::detailedMailInfo *m_ui;
    bool m_embedded = true;
    QSqlRecord m_record;
    QString m_account;
    QString m_mailFolder;
    QString m_senderName;
    QString m_receiverNames;
    int m_attachFullHeight = 0;
    int m_saveRow = -1;
    int m_attachCount = 0;

    QStackedWidget *m_stack = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QLabel *m_labelPortrait = nullptr;
    QLabel *m_labelSenderNick = nullptr;
    QLabel *m_labelReceiverNick = nullptr;
    QLabel *m_labelTime = nullptr;
    QLabel *m_labelTip = nullptr;
    OpenPgpStatusLabel *m_openPgpStatus = nullptr;
    QTextEdit *m_textSubject = nullptr;
    QTextEdit *m_textHeader = nullptr;
    QPushButton *m_buttonCompleteInfo = nullptr;
    QPushButton *m_buttonEncrypt = nullptr;
    QPushButton *m_buttonAttachExtend = nullptr;
    QListWidget *m_listAttachment = nullptr;
    QWidget *m_widgetBelowAttach = nullptr;
    QLabel *m_labelAttachLine = nullptr;
    QWidget *m_frameDetailed = nullptr;
    QWidget *m_framePortrait = nullptr;
    QStackedWidget *m_quickReply = nullptr;
    QList<QToolButton *> m_answerButtons; // in the order of the answers
    QToolButton *m_buttonMore = nullptr;
    QLabel *m_labelQuickReply = nullptr;
    QLabel *m_labelSending = nullptr;
    QToolButton *m_sendingContent = nullptr;
    QProgressBar *m_progressQuickReply = nullptr;
    QPushButton *m_buttonRevocation = nullptr;
    QLabel *m_labelSent = nullptr;
    QLabel *m_labelSentBackground = nullptr;
    QLabel *m_labelSentStatus = nullptr;
    QToolButton *m_sentContent = nullptr;
    QString m_quickKey;
    QTimer *m_quickTimer = nullptr;
    int m_quickTicks = 0;
    QPointer<MsgBox> m_quickBox;
    QWebEngineView *m_webView = nullptr;
    MailWebPage *m_page = nullptr;
    QObject *m_wheelSource = nullptr;
    // Remote content by the user's choice, and the body it reloads.
    RemoteContentBar *m_remoteBar = nullptr;
    QString m_shownHtml;
    QString m_shownFolder;
};
