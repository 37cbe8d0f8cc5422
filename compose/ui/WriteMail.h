#pragma once

#include "app/ui/WindowDragger.h"
#include "compose/MailtoLink.h"
#include "compose/SendMailFlow.h"

#include <QColor>
#include <QPointer>
#include <QSqlRecord>
#include <QStringList>
#include <QTextCharFormat>
#include <QWidget>

class AddressCompleter;
class MsgBox;
class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QToolButton;
class TransparentWindow;
namespace Ui { class WriteMail; }

// The compose window: a new mail, a reply, a reply to all, a forward or a
// continued draft. It collects the fields and hands them to the send flow;
// it shows the flow's outcomes and keeps drafts.
class WriteMail : public QWidget
{
    Q_OBJECT

public:
    // Pictures the writer inserts are kept here, under the profile.
    static constexpr const char *PictureFolder = "Pictures";

    enum ComposeMode { NewMail = 0, Reply = 1, ReplyAll = 2, Forward = 3, EditDraft = 4 };
    Q_ENUM(ComposeMode)

    WriteMail(const QSqlRecord &record, ComposeMode mode, const QString &accountAddress, QWidget *parent = nullptr);
    ~WriteMail() override;

    ComposeMode mode() const { return m_mode; }
    QStringList attachmentPaths() const { return m_attachmentPaths; }
    QString draftMailId() const { return m_draftMailId; }
    // The fields as the send flow takes them.
    SendMailFlow::Mail mailFields() const;

    // The quote of an answered or forwarded record; empty without content.
    static QString quoteHtml(const QSqlRecord &record);
    // The picture of an attachment list item, by the file's extension.
    static QString attachmentIconName(const QString &fileName);
    // The typed name at each completion domain (the new-contact dialog's
    // completion; address fields offer known addresses first, see
    // AddressCompleter).
    static QStringList completionsFor(const QString &text, const QStringList &domains);
    // The To list of a reply to all: the answered mail's recipients and its
    // sender, each address once, none of `ownAddresses` (nobody answers
    // himself).
    static QString replyAllRecipients(const QString &receivers, const QString &senderComplete,
                                      const QStringList &ownAddresses);
    // `list` without the entries naming one of `ownAddresses`.
    static QString withoutAddresses(const QString &list, const QStringList &ownAddresses);
    // Whether closing would lose something typed since the window opened or
    // was last saved.
    bool hasUnsavedChanges() const;
    QList<AddressCompleter *> addressCompleters() const { return m_completers; }

    // A new mail filled from a mailto link; the body goes in as plain text.
    void fillFromLink(const MailtoLink::Fields &fields);
    void addAttachments(const QStringList &paths);
    // Each picture is copied under Pictures/ in the profile and inserted.
    void insertPictures(const QStringList &paths);
    void insertHyperlink(const QString &url);
    // Grabs the area between the last capture's corners, keeps it as PNG
    // under tmp/ and inserts it; the path, or empty when nothing was taken.
    QString insertCapture(const QRect &area);

Q_SIGNALS:
    void signalDeleteCurrentRecord();

public Q_SLOTS:
    void slotNewMessageSendButtonClicked();
    void slotNewMessageSaveDraftButtonClicked();
    void slotNewMessageAddAttachmentButtonClicked();
    void slotNewMessageInsertPicButtonClicked();
    void slotNewMessageScreenShotsButtonClicked();
    void slotScreenShotDoCut();
    void slotComboBoxNewMessageSenderTextChanged(const QString &text);
    void slotOnTextChanged(const QString &text);
    void slotOnEmailChoosed(const QString &text);
    void slotFontComboBoxWriteMailClicked(const QString &family);
    void slotComboBoxWriteMailFontSizeClicked(const QString &size);
    void slotToolButtonWriteMailBoldClicked();
    void slotToolButtonWriteMailItalicClicked();
    void slotToolButtonWriteMailUnderlineClicked();
    void slotToolButtonWriteMailColorClicked();
    void slotCurrentFormatChanged(const QTextCharFormat &format);
    void slotpushButtonWriteMailSuperLinkClicked();
    void slotTextBrowserInputChanged();
    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotActionDeleteAttachmentClicked();
    void slotLineEditCustomContextMenuRequested(const QPoint &pos);
    void slotPushButtonWriteMailMaximizeClicked();
    // The address picker for the field beside the button that asked.
    void slotDisplayContactSelectForm();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    static QString keepPicture(const QString &path);
    void fillFromRecord(const QSqlRecord &record);
    void appendAttachmentItem(const QString &path);
    void rebuildAttachmentList();
    void updateSendButton();
    void mergeFormat(const QTextCharFormat &format);
    void showBox(const QString &title, const QString &text, int iconKind);
    void layOutEditors();
    // Keeps the mail in drafts; says so and returns false when the row was
    // not written.
    bool saveDraft();
    QString stateText() const;

    Ui::WriteMail *m_ui;
    ComposeMode m_mode;
    QString m_accountAddress;
    QStringList m_attachmentPaths;
    // Where the local pictures of the body may come from when it is sent.
    QStringList m_pictureSources;
    QString m_draftMailId;
    QTextCharFormat m_charFormat;
    QColor m_currentColor = Qt::black;
    QList<AddressCompleter *> m_completers;
    // The quoted mail as it came: sent as it stands unless edited.
    QString m_quoteHtml;
    QString m_inReplyTo;
    QStringList m_references;
    QString m_savedState;
    bool m_closeWithoutAsking = false;
    QPointer<MsgBox> m_resultBox;
    QPointer<TransparentWindow> m_capture;
    WindowDragger m_dragger;
    MailKeyPair m_keys;
    QString m_keysFor;
    bool m_sending = false;

    QToolButton *m_send = nullptr;
    QCheckBox *m_encrypt = nullptr;
    QComboBox *m_sender = nullptr;
    QLineEdit *m_to = nullptr;
    QLineEdit *m_cc = nullptr;
    QLineEdit *m_bcc = nullptr;
    QLineEdit *m_subject = nullptr;
    QTextEdit *m_editor = nullptr;
    QTextEdit *m_quote = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_page = nullptr;
    QListWidget *m_attachments = nullptr;
    QFontComboBox *m_font = nullptr;
    QComboBox *m_fontSize = nullptr;
    QToolButton *m_bold = nullptr;
    QToolButton *m_italic = nullptr;
    QToolButton *m_underline = nullptr;
    QLabel *m_colorLabel = nullptr;
    QPushButton *m_maximize = nullptr;
};
