/*
 * Runs the reading pane for one mail: header fields, attachment list, the body page with its
 * remote-content bar, and the quick-reply row. setUp finds the form's widgets and wires them once.
 * showRecord then fills them for each mail, and showEmpty clears the record. Widths arrive late,
 * so resize events on the pane and on watched children drive eliding, attachment layout, subject
 * height and quick-reply layout. The body view's height follows the page's contents size, and
 * wheel events over the page scroll the outer scroll area. A quick answer runs a countdown that
 * can be called back, then sends the reply through SendMailFlow.
 */
#include "browse/ui/detailedMailInfo.h"
#include "app/ClientEnvironment.h"
#include "app/LogCategories.h"

#include "accounts/MailRecordTable.h"
#include "accounts/UserNotifier.h"
#include "accounts/getUserAccountInfo.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "browse/ui/MailContentGuard.h"
#include "browse/ui/MailWebPage.h"
#include "app/ui/AccessibleNames.h"
#include "browse/ui/RemoteContentBar.h"
#include "browse/QuickReplyRules.h"
#include "browse/ReadingPaneRules.h"
#include "compose/SendMailFlow.h"
#include "mailcrypto/OpenPgpMailOutcome.h"
#include "mailcrypto/ui/OpenPgpStatusLabel.h"
#include "retrieval/AttachmentStore.h"
#include "ui_detailedMailInfo.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QToolButton>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QBoxLayout>
#include <QWheelEvent>

namespace {

// %1 is the font size in pixels, filled in by menuStyle.
const char *const MenuStyle =
    "QMenu{background-color: white;padding: 0px;font:%1px;} QMenu::item{background-color: transparent;padding:10px;"
    "padding-left:30px;} QMenu::item:selected{background-color: #6f8ea8;color: white;}QMenu::separator{height:1px;"
    "background: #e1e1e1;margin:2px 0px 2px 0px;}";

QString menuStyle(int fontPx)
{
    return QString::fromLatin1(MenuStyle).arg(fontPx);
}

QString field(const QSqlRecord &record, const char *name)
{
    return record.value(QLatin1String(name)).toString();
}

// True only for 1 or true, in any case and with surrounding spaces ignored. 0, an empty value or a
// missing column all count as unset.
bool flag(const QSqlRecord &record, const char *name)
{
    const QString v = field(record, name).trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true");
}

template <typename T>
T *child(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

} // namespace

// The embedded pane starts on the stack's first page, the empty state, until showRecord is called.
detailedMailInfo::detailedMailInfo(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::detailedMailInfo)
{
    setUp(true);
}

detailedMailInfo::detailedMailInfo(const QSqlRecord &record, const QString &account, QWidget *parent,
                                   const QString &mailFolder)
    : QWidget(parent)
    , m_ui(new Ui::detailedMailInfo)
    , m_mailFolder(mailFolder)
{
    setUp(false);
    // Box types 0 and 1 count as received mail, which decides whether the lock button shows.
    const int box = field(record, "boxtype").toInt();
    showRecord(record, account, box == 0 || box == 1);
}

detailedMailInfo::~detailedMailInfo()
{
    delete m_ui;
}

void detailedMailInfo::setUp(bool embedded)
{
    m_embedded = embedded;
    m_ui->setupUi(this);
    AccessibleNames::nameButtons(this);
    m_stack = child<QStackedWidget>(this, "stackedWidgetDetailedMailInfoForm");
    m_scrollArea = child<QScrollArea>(this, "scrollAreaPageDetailed");
    m_labelPortrait = child<QLabel>(this, "labelPortrait");
    m_labelSenderNick = child<QLabel>(this, "labelDetailedMailInfoSenderNick");
    m_labelReceiverNick = child<QLabel>(this, "labelDetailedMailInfoReceiverNick");
    m_labelTime = child<QLabel>(this, "labelDetailedMailInfoTimeNum");
    m_labelTip = child<QLabel>(this, "labelDetailedMailInfoTip");
    m_textSubject = child<QTextEdit>(this, "textEditDetailedMailInfoSubject");
    m_textHeader = child<QTextEdit>(this, "textEditDetailedMailInfoHeader");
    m_buttonCompleteInfo = child<QPushButton>(this, "pushButtonDisplayCompleteInfo");
    m_buttonEncrypt = child<QPushButton>(this, "pushButtonPageDetailedMailInfoEncrypt");
    m_buttonAttachExtend = child<QPushButton>(this, "pushButtonAttachExtend");
    m_listAttachment = child<QListWidget>(this, "listWidgetShowAttachment");
    m_widgetBelowAttach = child<QWidget>(this, "widgetBelowAttach");
    m_labelAttachLine = child<QLabel>(this, "labelAttachSeperatorLine");
    m_frameDetailed = child<QWidget>(this, "frameDetailed");
    m_framePortrait = child<QWidget>(this, "framePortrait");
    m_quickReply = child<QStackedWidget>(this, "stackedWidgetQuickReply");
    m_webView = child<QWebEngineView>(this, "webViewMailFormMailContent");

    // Parented to the view and installed as its page, so every load of the body goes through
    // MailWebPage's settings and guard.
    m_page = new MailWebPage(m_webView);
    m_webView->setPage(m_page);
    m_webView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_remoteBar = new RemoteContentBar(m_page, m_webView->parentWidget());
    // Inserted just above the view in the view's parent layout. If that layout is not a box
    // layout, the bar is left out of any layout.
    if (auto *box = qobject_cast<QBoxLayout *>(m_webView->parentWidget()->layout()))
        box->insertWidget(box->indexOf(m_webView), m_remoteBar);
    // The reload reuses the HTML and folder kept by showRecord, this time with remote content
    // allowed.
    connect(m_remoteBar, &RemoteContentBar::signalRemoteContentChosen, this,
            [this] { m_page->showMail(m_shownHtml, m_shownFolder, true); });

    // Items flow left to right and wrap. Adjust lays the items out again on every resize of the
    // list.
    m_listAttachment->setViewMode(QListView::ListMode);
    m_listAttachment->setFlow(QListView::LeftToRight);
    m_listAttachment->setWrapping(true);
    m_listAttachment->setIconSize(QSize(25, 25));
    m_listAttachment->setMovement(QListView::Static);
    m_listAttachment->setResizeMode(QListView::Adjust);
    m_listAttachment->setSpacing(3);
    m_listAttachment->hide();
    m_widgetBelowAttach->hide();
    m_labelTip->hide();
    m_labelTip->setTextFormat(Qt::RichText);
    // What OpenPGP found about the shown mail, over the tip line.
    m_openPgpStatus = new OpenPgpStatusLabel(this);
    if (auto *content = findChild<QVBoxLayout *>(QStringLiteral("verticalLayoutContent")))
        content->insertWidget(content->indexOf(m_labelTip), m_openPgpStatus);
    // The names are elided to the width the labels get; their text must not
    // hold the pane at an earlier, wider width.
    for (QLabel *label : {m_labelSenderNick, m_labelReceiverNick, m_labelTime})
        label->setMinimumWidth(1);
    connect(m_buttonEncrypt, &QPushButton::clicked, this, &detailedMailInfo::slotPushButtonPageDetailedMailInfoEncryptClicked);
    setUpQuickReply();

    connect(m_buttonCompleteInfo, &QPushButton::clicked, this, &detailedMailInfo::slotPushButtonDisplayCompleteInfoClicked);
    connect(m_buttonAttachExtend, &QPushButton::clicked, this, &detailedMailInfo::slotPushButtonAttachExtendClicked);
    connect(m_listAttachment, &QListWidget::customContextMenuRequested, this,
            &detailedMailInfo::slotListWidgetShowAttachmentCustomContextMenuRequested);
    connect(m_textHeader, &QTextEdit::customContextMenuRequested, this,
            &detailedMailInfo::slotTextEditMailHeaderCustomContextMenuRequested);
    connect(m_webView, &QWebEngineView::customContextMenuRequested, this,
            &detailedMailInfo::slotWebViewMailContentCustomContextMenuRequested);
    connect(m_page, &MailWebPage::signalLinkClicked, this, &detailedMailInfo::slotWebViewLinkClicked);
    connect(m_page, &QWebEnginePage::contentsSizeChanged, this, &detailedMailInfo::slotResizeWebViewMailContent);
    connect(m_textSubject, &QTextEdit::textChanged, this, &detailedMailInfo::slotResizeTextEditMailSubject);
    connect(m_webView, &QWebEngineView::loadFinished, this, [this] {
        // The view draws through a child made on the first load; its wheel
        // events scroll the pane, not the (scroll-bar-less) page.
        QObject *proxy = m_webView->focusProxy();
        // Installed once per new focus proxy; m_wheelSource keeps later loads from adding the
        // filter again.
        if (proxy && proxy != m_wheelSource) {
            proxy->installEventFilter(this);
            m_wheelSource = proxy;
        }
    });
    // The view, the attachment widgets and the name labels report their resize and wheel events to
    // eventFilter.
    m_webView->installEventFilter(this);
    for (QWidget *w : {static_cast<QWidget *>(m_listAttachment), m_widgetBelowAttach,
                       static_cast<QWidget *>(m_labelSenderNick), static_cast<QWidget *>(m_labelReceiverNick)})
        w->installEventFilter(this);
    // Page 0 is the empty state (see showEmpty) and page 1 the mail. A standalone pane shows the
    // mail at once.
    m_stack->setCurrentIndex(m_embedded ? 0 : 1);
}

void detailedMailInfo::setLocked(bool locked)
{
    // Does nothing while no mail is shown.
    if (m_record.isEmpty())
        return;
    m_record.setValue(QStringLiteral("islock"), locked ? 1 : 0);
    const int n = ReadingPaneRules::portraitNumber(
        ReadingPaneRules::senderName(field(m_record, "sendernick"), field(m_record, "sendercomplete")));
    // A locked mail gets the lock picture numbered like the sender's portrait; an unlocked mail
    // gets a single shared picture.
    m_buttonEncrypt->setStyleSheet(locked ? QStringLiteral("border-image:url(Skin/lock/pc_suo%1.png)").arg(n)
                                          : QStringLiteral("border-image:url(Skin/lock/pc_suo.png)"));
}

void detailedMailInfo::slotPushButtonPageDetailedMailInfoEncryptClicked()
{
    // Only encrypted mails ask. The pane changes its picture only when slotChangeMailLockState
    // brings a record back.
    if (!m_record.isEmpty() && flag(m_record, "isencrypt"))
        Q_EMIT signalChangeMailLockStateFromView(m_record);
}

void detailedMailInfo::slotChangeMailLockState(const QSqlRecord &record)
{
    // A record for another mail id is ignored, so only the pane that shows that mail changes.
    if (m_record.isEmpty() || field(record, "mailid") != field(m_record, "mailid"))
        return;
    setLocked(flag(record, "islock"));
}

void detailedMailInfo::showEmpty()
{
    // Stopped first so that a running countdown cannot send for a mail that is no longer shown.
    // The empty record then makes setLocked and chooseQuickReply return at once.
    stopQuickReplyTimer();
    m_record = QSqlRecord();
    m_openPgpStatus->hide();
    m_stack->setCurrentIndex(0);
}

void detailedMailInfo::showRecord(const QSqlRecord &record, const QString &account, bool receivedMail)
{
    // A countdown answers the mail it was started on, never the next one.
    stopQuickReplyTimer();
    m_record = record;
    m_account = account;
    // Cleared first so that items from the previous mail never stay in the list.
    m_listAttachment->clear();
    m_stack->setCurrentIndex(1);

    const QString nick = ReadingPaneRules::senderName(field(record, "sendernick"), field(record, "sendercomplete"));
    const int n = ReadingPaneRules::portraitNumber(nick);
    m_labelPortrait->setText(ReadingPaneRules::initials(nick));
    // Portrait number 0 gets dark-blue initials; every other number gets white initials.
    m_labelPortrait->setStyleSheet(
        (n == 0 ? QStringLiteral("font:18px;color:#204dac;border-image:url(Skin/lock/pc_touxiang%1.png)")
                : QStringLiteral("font:18px;color:white;border-image:url(Skin/lock/pc_touxiang%1.png)"))
            .arg(n));
    m_buttonEncrypt->setVisible(receivedMail);
    // What OpenPGP stored for this mail id in the account's database.
    m_openPgpStatus->showOutcome(
        OpenPgpMailOutcome::read(getUserAccountInfo::openAccountDatabase(account), field(record, "mailid")));
    setLocked(flag(record, "islock"));
    m_senderName = nick;
    m_labelSenderNick->setToolTip(nick);
    m_receiverNames = ReadingPaneRules::receiverNames(field(record, "receiver"));
    m_labelReceiverNick->setToolTip(field(record, "receiver"));
    // Uses the labels' current widths. It runs again when they are resized.
    elideNames();
    m_labelTime->setText(ReadingPaneRules::shortTime(field(record, "date")));
    m_textSubject->setPlainText(field(record, "subject"));
    m_textHeader->setPlainText(ReadingPaneRules::fullHeader({field(record, "sendercomplete"), field(record, "receiver"),
                                                             field(record, "cc"),
                                                             ReadingPaneRules::localWeekday(field(record, "date")),
                                                             field(record, "size")}));

    // Each mail starts with no sideways bar and a 90 px body. slotChangeWebViewMailContentSize
    // raises the height, and may widen the view, once the page reports its size.
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Narrower than the form's 344: the pane of a small or highly scaled
    // screen has less, and the body wraps.
    m_webView->setMinimumSize(240, 90);
    // The line above resets any minimum width set by an earlier wide page; this line removes any
    // cap on the width.
    m_webView->setMaximumWidth(QWIDGETSIZE_MAX);
    m_webView->setFixedHeight(90);
    // A mail opened from a file uses its own folder. Any other mail uses the folder that the
    // attachment store names for its id, under the current directory.
    const QString mailFolder = !m_mailFolder.isEmpty()
        ? m_mailFolder
        : QDir::current().absoluteFilePath(AttachmentStore::mailFolder(field(record, "mailid")));
    const QString content = field(record, "content");
    // A plain body is wrapped in a page that keeps its whitespace; HTML is passed through as is.
    // Both values are kept for the reload with remote content.
    m_shownHtml = MailWebPage::isPlainText(field(record, "contenttype"), content) ? MailWebPage::plainTextPage(content)
                                                                                 : content;
    m_shownFolder = mailFolder;
    // prepare runs before showMail, so the bar is already hidden and holds this record when the
    // page's loadFinished arrives. Its answer decides whether remote content loads now.
    m_page->showMail(m_shownHtml, mailFolder, m_remoteBar->prepare(record, account));

    showAttachments(field(record, "attachment"));

    // The hint leads to the account's web mail; a mail opened from a file
    // belongs to no account.
    if (!record.contains(QStringLiteral("isnormalmail")) || flag(record, "isnormalmail") || account.isEmpty()) {
        m_labelTip->hide();
    } else {
        m_labelTip->setText(QStringLiteral("<a style=\"color: #333333;\" href=\"%1\">%2</a>")
                                .arg(ReadingPaneRules::webMailUrl(account).toHtmlEscaped(),
                                     Language::pair("mailInfo_detailed_webMailTip", "mailInfoDetailedWebMailTip").toHtmlEscaped()));
        m_labelTip->show();
    }
    // Only received mail of an account can be answered from here.
    const int box = field(record, "boxtype").toInt();
    // Shown only for the inbox and the encrypted box, and only when there is an account to send
    // from.
    m_quickReply->setVisible((box == MailRecordTable::Inbox || box == MailRecordTable::EncryptedBox)
                             && !account.isEmpty());
    // A stored answer puts the row straight into its sent state.
    resetQuickReply(field(record, "quickreplycontent").trimmed());
    slotResizeTextEditMailSubject();
    // Each mail opens at the top of the pane.
    m_scrollArea->verticalScrollBar()->setValue(0);
}

void detailedMailInfo::elideNames()
{
    const QFontMetrics metrics(m_labelReceiverNick->font());
    // 9 px of each label stay free of text. qMax keeps a label that is not yet sized from giving a
    // negative width.
    m_labelReceiverNick->setText(
        metrics.elidedText(m_receiverNames, Qt::ElideRight, qMax(0, m_labelReceiverNick->width() - 9)));
    // A sender's name is the stranger's own text: it must not widen the pane.
    m_labelSenderNick->ensurePolished();
    m_labelSenderNick->setText(QFontMetrics(m_labelSenderNick->font())
                                   .elidedText(m_senderName, Qt::ElideRight, qMax(0, m_labelSenderNick->width() - 9)));
}

void detailedMailInfo::showAttachments(const QString &attachmentText)
{
    const QStringList paths = ReadingPaneRules::attachmentPaths(attachmentText);
    // Kept for layOutAttachments, which returns at once when the count is 0.
    m_attachCount = int(paths.size());
    if (paths.isEmpty()) {
        m_listAttachment->hide();
        m_widgetBelowAttach->hide();
        return;
    }
    // 30 px rows in the embedded pane and 25 px rows in the window.
    const int itemHeight = m_embedded ? 30 : 25;
    for (const QString &path : paths) {
        const QString name = ReadingPaneRules::attachmentName(path);
        auto *item = new QListWidgetItem(m_listAttachment);
        // A name with no known icon gets an item without an icon.
        const QPixmap icon(ReadingPaneRules::attachmentIcon(name));
        if (!icon.isNull())
            item->setIcon(QIcon(icon.scaled(25, 25, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        item->setText(name);
        item->setToolTip(name);
        // The full path goes in UserRole for saveAttachmentAs; the list shows only the name.
        item->setData(Qt::UserRole, path);
        item->setSizeHint(QSize(ReadingPaneRules::ItemWidth - 6, itemHeight));
    }
    m_listAttachment->show();
    m_widgetBelowAttach->show();
    // A new mail starts collapsed when its list needs the button.
    m_buttonAttachExtend->hide();
    layOutAttachments();
}

void detailedMailInfo::layOutAttachments()
{
    if (m_attachCount == 0)
        return;
    const ReadingPaneRules::AttachmentLayout layout =
        ReadingPaneRules::attachmentLayout(m_attachCount, m_listAttachment->width(), m_embedded ? 36 : 31);
    m_attachFullHeight = layout.fullHeight;
    // The width decides whether the button is needed: the pane is laid out
    // again when its window gets its real size, and when it is resized.
    if (layout.showAll == m_buttonAttachExtend->isHidden()) {
        m_buttonAttachExtend->setVisible(layout.showAll);
        if (layout.showAll) {
            m_buttonAttachExtend->setText(
                Language::pair("mailInfo_detailed_attachTotal", "mailInfoDetailedAttachTotal").arg(m_attachCount));
            m_buttonAttachExtend->setChecked(true);
            slotPushButtonAttachExtendClicked(); // checked: collapsed to two rows
        }
    }
    // Collapsed only while the button is needed and checked; otherwise the list gets its full
    // height.
    const bool collapsed = layout.showAll && m_buttonAttachExtend->isChecked();
    m_listAttachment->setFixedHeight(collapsed ? ReadingPaneRules::CollapsedHeight : m_attachFullHeight);
    m_labelAttachLine->setGeometry(0, m_labelAttachLine->y(), m_widgetBelowAttach->width(), 1);
    // Centres the button under the list: a 400 px band with an 80 px button puts it at x 160.
    m_buttonAttachExtend->move((m_widgetBelowAttach->width() - m_buttonAttachExtend->width()) / 2,
                               m_buttonAttachExtend->y());
}

void detailedMailInfo::slotPushButtonAttachExtendClicked()
{
    // The click has already toggled the check: checked now means collapse.
    if (!m_buttonAttachExtend->isChecked()) {
        // qMax keeps a short list from shrinking below the collapsed height.
        m_listAttachment->setFixedHeight(qMax(m_attachFullHeight, ReadingPaneRules::CollapsedHeight));
        m_buttonAttachExtend->setStyleSheet(QStringLiteral(
            "QPushButton{color:#666666;border-image:url(Skin/tervalin_attach_down02.png);}QPushButton:hover{border-image:url(Skin/tervalin_attach_down01.png);}"));
    } else {
        m_listAttachment->setFixedHeight(ReadingPaneRules::CollapsedHeight);
        m_buttonAttachExtend->setStyleSheet(QStringLiteral(
            "QPushButton{color:#666666;border-image:url(Skin/tervalin_attach_up02.png);}QPushButton:hover{border-image:url(Skin/tervalin_attach_up01.png);}"));
    }
}

void detailedMailInfo::slotPushButtonDisplayCompleteInfoClicked()
{
    // isVisible is false while the pane itself is hidden. !isHidden still tells whether the header
    // was opened, so the toggle also works before the window appears.
    if (m_textHeader->isVisible() || !m_textHeader->isHidden()) {
        m_textHeader->hide();
        m_buttonCompleteInfo->setText(Language::pair("MailInfoForm_pushButton_showInfo", "MailInfoFormPushButtonShowInfo"));
    } else {
        m_textHeader->show();
        m_buttonCompleteInfo->setText(Language::pair("MailInfoForm_pushButton_hideInfo", "MailInfoFormPushButtonHideInfo"));
    }
}

void detailedMailInfo::slotListWidgetShowAttachmentCustomContextMenuRequested(const QPoint &pos)
{
    QListWidgetItem *item = m_listAttachment->itemAt(pos);
    if (!item)
        return;
    // Kept because the menu's action runs later, through a slot that takes no arguments. A right
    // click on empty space shows no menu.
    m_saveRow = m_listAttachment->row(item);
    QMenu menu;
    menu.setFixedSize(120, 40);
    menu.setStyleSheet(menuStyle(14));
    menu.addAction(Language::pair("listWidget_action_SaveAs", "listWidgetActionSaveAs"), this,
                   &detailedMailInfo::slotActionListWidgetSaveAs);
    menu.exec(QCursor::pos());
}

void detailedMailInfo::slotActionListWidgetSaveAs()
{
    // If the row is no longer in the list, the method ends quietly.
    QListWidgetItem *item = m_listAttachment->item(m_saveRow);
    if (!item)
        return;
    // The dialog asks before an existing file is replaced.
    const QString target = QFileDialog::getSaveFileName(this, Language::pair("mailInfo_detailed_saveFile", "mailInfoDetailedSaveFile"), item->text(),
                                                        QStringLiteral("Any files (*)"));
    // An empty target means the dialog was cancelled, so only a failed copy is reported.
    if (!target.isEmpty() && !saveAttachmentAs(m_saveRow, target))
        UserNotifier::current()->notice(UserNotifier::TitleError, {"msg_content_saveAsFailed", "msgContentSaveAsFailed"},
                                        UserNotifier::Warning, QDir::toNativeSeparators(target));
}

bool detailedMailInfo::saveAttachmentAs(int row, const QString &target) const
{
    QListWidgetItem *item = m_listAttachment->item(row);
    if (!item || target.isEmpty())
        return false;
    QFile source(item->data(Qt::UserRole).toString());
    if (!source.open(QIODevice::ReadOnly)) {
        qCDebug(lcBrowse) << "save as: cannot read" << source.fileName() << source.errorString();
        return false;
    }
    // Written beside the target and renamed over it at the end: a failure
    // half-way leaves the old file as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        qCDebug(lcBrowse) << "save as: cannot write" << target << out.errorString();
        return false;
    }
    // Copied in blocks of 1 << 20 = 1048576 bytes, so a large attachment is never held in memory
    // all at once.
    constexpr qint64 Chunk = 1 << 20;
    while (!source.atEnd()) {
        const QByteArray block = source.read(Chunk);
        // An empty block with an error set is a failed read. cancelWriting makes the commit below
        // fail and leaves the target untouched.
        if (block.isEmpty() && source.error() != QFileDevice::NoError) {
            out.cancelWriting();
            break;
        }
        // A short write ends the copy in the same way.
        if (out.write(block) != block.size()) {
            out.cancelWriting();
            break;
        }
    }
    // commit renames the temporary file over the target. After cancelWriting it returns false, so
    // both failure paths end here.
    if (!out.commit()) {
        qCDebug(lcBrowse) << "save as: cannot write" << target << out.errorString();
        return false;
    }
    return true;
}

void detailedMailInfo::slotTextEditMailHeaderCustomContextMenuRequested(const QPoint &)
{
    QMenu menu;
    menu.setFixedSize(160, 76);
    menu.setStyleSheet(menuStyle(12));
    // Copy and select-all act directly on the header's text edit.
    QAction *copy = menu.addAction(Language::pair("mail_action_textEditHeaderCopy", "mailActionTextEditHeaderCopy"),
                                   m_textHeader, &QTextEdit::copy);
    copy->setShortcut(QKeySequence::Copy);
    QAction *all = menu.addAction(Language::pair("mail_action_textEditHeaderSelectAll", "mailActionTextEditHeaderSelectAll"),
                                  m_textHeader, &QTextEdit::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(QCursor::pos());
}

void detailedMailInfo::slotWebViewMailContentCustomContextMenuRequested(const QPoint &)
{
    QMenu menu;
    menu.setFixedSize(160, 76);
    menu.setStyleSheet(menuStyle(12));
    // The body is web content, so copy and select-all go through the page's own actions.
    QAction *copy = menu.addAction(Language::pair("mail_action_webViewMailContentCopy", "mailActionWebViewMailContentCopy"),
                                   this, &detailedMailInfo::slotWebViewMailContentActionCopy);
    copy->setShortcut(QKeySequence::Copy);
    QAction *all = menu.addAction(
        Language::pair("mail_action_webViewMailContentSelectAll", "mailActionWebViewMailContentSelectAll"), this,
        &detailedMailInfo::slotWebViewMailContentActionSelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(QCursor::pos());
}

void detailedMailInfo::slotWebViewMailContentActionCopy()
{
    m_page->triggerAction(QWebEnginePage::Copy);
}

void detailedMailInfo::slotWebViewMailContentActionSelectAll()
{
    m_page->triggerAction(QWebEnginePage::SelectAll);
}

void detailedMailInfo::slotWebViewLinkClicked(const QUrl &url)
{
    // MailContentGuard::mayOpenLink decides from the URL. A refused link is logged by its scheme
    // only, not the whole URL.
    if (!MailContentGuard::mayOpenLink(url)) {
        qCDebug(lcBrowse) << "link not opened:" << url.scheme();
        return;
    }
    QDesktopServices::openUrl(url);
}

void detailedMailInfo::slotResizeWebViewMailContent(const QSizeF &)
{
    // The page is measured 10 ms after each change rather than inside the signal.
    QTimer::singleShot(10, this, &detailedMailInfo::slotChangeWebViewMailContentSize);
}

void detailedMailInfo::slotChangeWebViewMailContentSize()
{
    const QSizeF size = m_page->contentsSize();
    // The height follows the page and is never less than 90: a page 1234.2 px tall gives a view
    // 1235 px tall, which the outer scroll area scrolls.
    m_webView->setFixedHeight(qMax(90, qCeil(size.height())));
    // Only a page wider than the pane (a fixed-width newsletter) widens the
    // view; a page that merely fills the view would ratchet it wider. The
    // size may be that of a layout at an earlier, wider view (a scroll bar
    // came since, or a scaled screen): the page itself says whether it is
    // wider than the view now.
    if (size.width() > m_webView->width() + 2 && m_stack->currentIndex() == 1 && m_webView->isVisible()) {
        // The QPointer and the mail id guard the asynchronous answer: it is dropped if the pane is
        // gone or shows another mail by the time it arrives.
        QPointer<detailedMailInfo> self(this);
        const QString mailId = field(m_record, "mailid");
        m_page->runJavaScript(QStringLiteral("document.documentElement.scrollWidth"), QWebEngineScript::ApplicationWorld,
                              [self, mailId](const QVariant &scrollWidth) {
                                  // A page going away answers with nothing, from
                                  // inside the pane's own destruction.
                                  if (!scrollWidth.isValid() || !self || field(self->m_record, "mailid") != mailId)
                                      return;
                                  // scrollWidth is in CSS pixels; multiplied by the zoom factor it
                                  // gives view pixels. For example, 700 at zoom 1.25 is 875.
                                  const int width = qCeil(scrollWidth.toDouble() * self->m_page->zoomFactor());
                                  // A page at most 2 px wider than the view does not widen it.
                                  if (width > self->m_webView->width() + 2)
                                      self->m_webView->setMinimumWidth(width);
                                  self->updateHorizontalScrolling();
                              });
    }
    // Also runs at once, for pages that need no script answer.
    updateHorizontalScrolling();
    // At least 60 px, and otherwise the document's height plus 10.
    m_textHeader->setFixedHeight(qMax(qCeil(m_textHeader->document()->size().height()) + 10, 60));
}

void detailedMailInfo::updateHorizontalScrolling()
{
    // Only a wide page scrolls sideways; otherwise the pane fits its width
    // (the header block's few pixels of minimum width once showed a bar).
    // A pane narrower than its contents can hold (a small or scaled screen)
    // scrolls too, so the lock button and the answers stay reachable.
    QWidget *contents = m_scrollArea->widget();
    // needed is the larger of the view's minimum width and the contents' size hint. For example, a
    // view held at 900 px in a 700 px viewport turns the bar on.
    const int needed = qMax(m_webView->minimumWidth(), contents ? contents->minimumSizeHint().width() : 0);
    m_scrollArea->setHorizontalScrollBarPolicy(needed > m_scrollArea->viewport()->width() ? Qt::ScrollBarAsNeeded
                                                                                           : Qt::ScrollBarAlwaysOff);
}

void detailedMailInfo::slotResizeTextEditMailSubject()
{
    // The text width is set to the viewport first, so the subject wraps at its real width before
    // its height is read. Both the subject and its frame are at least 40 px tall.
    m_textSubject->document()->setTextWidth(m_textSubject->viewport()->width());
    const int h = qCeil(m_textSubject->document()->size().height());
    m_textSubject->setFixedHeight(qMax(h, 40));
    m_frameDetailed->setFixedHeight(qMax(h, 40));
    // The portrait shares its row with the names, not with the subject: a
    // subject of many lines must not push the names out of sight.
    m_framePortrait->setFixedHeight(60);
    // The header is wrapped to its viewport width in the same way, then gets its height plus 10,
    // never under 60.
    m_textHeader->document()->setTextWidth(m_textHeader->viewport()->width());
    m_textHeader->setFixedHeight(qMax(qCeil(m_textHeader->document()->size().height()) + 10, 60));
}

bool detailedMailInfo::eventFilter(QObject *watched, QEvent *event)
{
    // Any resize of the quick-reply stack lays its buttons out again.
    if (watched == m_quickReply && event->type() == QEvent::Resize)
        layOutQuickReply();
    // These get their widths after the pane's own resize.
    if (event->type() == QEvent::Resize
        && static_cast<QResizeEvent *>(event)->oldSize().width() != static_cast<QResizeEvent *>(event)->size().width()) {
        if (watched == m_listAttachment || watched == m_widgetBelowAttach)
            layOutAttachments();
        else if (watched == m_labelSenderNick || watched == m_labelReceiverNick)
            elideNames();
    }
    // Scrolls the pane's vertical bar by the wheel's vertical angle delta, so one usual notch of
    // 120 moves it 120 px. The event is consumed, so the page never receives it.
    if ((watched == m_webView || watched == m_wheelSource) && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        QScrollBar *bar = m_scrollArea->verticalScrollBar();
        bar->setValue(bar->value() - wheel->angleDelta().y());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void detailedMailInfo::resizeEvent(QResizeEvent *event)
{
    // The base class runs first, so the new size is in place before everything that depends on
    // width is laid out again.
    QWidget::resizeEvent(event);
    updateHorizontalScrolling();
    elideNames();
    layOutAttachments();
    slotResizeTextEditMailSubject();
    layOutQuickReply();
}

// ---- quick reply ---------------------------------------------------------

void detailedMailInfo::setUpQuickReply()
{
    m_buttonMore = child<QToolButton>(this, "toolButtonQuickReplyMore");
    m_labelQuickReply = child<QLabel>(this, "labelQuickReply");
    m_labelSending = child<QLabel>(this, "labelQuickReplyPageSending");
    m_sendingContent = child<QToolButton>(this, "toolButtonQuickReplySendingContent");
    m_progressQuickReply = child<QProgressBar>(this, "progressBarQuickReply");
    m_buttonRevocation = child<QPushButton>(this, "pushButtonQuickReplyRevocation");
    m_labelSent = child<QLabel>(this, "labelQuickReplyPageSent");
    m_labelSentBackground = child<QLabel>(this, "labelQuickReplyPageSentBackground");
    m_labelSentStatus = child<QLabel>(this, "labelQuickReplyPageSentStatus");
    m_sentContent = child<QToolButton>(this, "toolButtonQuickReplySentContent");

    const QString label = Language::pair("mailInfo_detailed_quickReply", "mailInfoDetailedQuickReply");
    m_labelQuickReply->setText(label);
    m_labelSending->setText(label);
    m_buttonRevocation->setText(
        Language::pair("mailInfo_detailed_quickReplyRevocation", "mailInfoDetailedQuickReplyRevocation"));
    // The countdown bar counts one step per tick, from 0 to Ticks.
    m_progressQuickReply->setRange(0, QuickReplyRules::Ticks);

    using Slot = void (detailedMailInfo::*)();
    // Matched by index with QuickReplyRules::answers(): the i-th answer's button connects to
    // slots[i]. Both lists must keep the same order, and answers() may hold no more than seven
    // entries.
    static const Slot slots[] = {
        &detailedMailInfo::slotToolButtonQuickReplyOKClicked,     &detailedMailInfo::slotToolButtonQuickReplyThanksClicked,
        &detailedMailInfo::slotToolButtonQuickReplyPraiseClicked, &detailedMailInfo::slotToolButtonQuickReplyAgreeClicked,
        &detailedMailInfo::slotToolButtonQuickReplyCallClicked,   &detailedMailInfo::slotToolButtonQuickReplyGoodIdeaClicked,
        &detailedMailInfo::slotToolButtonQuickReplyWaitClicked};
    const QList<QuickReplyRules::Answer> &answers = QuickReplyRules::answers();
    for (int i = 0; i < answers.size(); ++i) {
        auto *button = child<QToolButton>(this, answers[i].button);
        button->setIcon(QIcon(QuickReplyRules::iconPath(QLatin1String(answers[i].key))));
        connect(button, &QToolButton::clicked, this, slots[i]);
        m_answerButtons << button;
    }
    // One width for the row, wide enough for the longest caption of the
    // active language.
    int width = m_buttonMore->width();
    for (QToolButton *button : m_answerButtons + QList<QToolButton *>{m_buttonMore})
        width = qMax(width, button->sizeHint().width() + 6);
    for (QToolButton *button : m_answerButtons + QList<QToolButton *>{m_buttonMore})
        button->resize(width, button->height());
    connect(m_buttonMore, &QToolButton::clicked, this, &detailedMailInfo::slotToolButtonQuickReplyMoreClicked);
    connect(m_buttonRevocation, &QPushButton::clicked, this, &detailedMailInfo::slotPushButtonQuickReplyRevocationClicked);
    m_quickReply->installEventFilter(this);
    m_quickReply->hide();
}

// Finds the button by the answer's index in answers(), and returns null for a key that no answer
// has.
QToolButton *detailedMailInfo::answerButton(const QString &key) const
{
    const QList<QuickReplyRules::Answer> &answers = QuickReplyRules::answers();
    for (int i = 0; i < answers.size(); ++i) {
        if (key == QLatin1String(answers[i].key))
            return m_answerButtons.value(i);
    }
    return nullptr;
}

void detailedMailInfo::resetQuickReply(const QString &storedKey)
{
    m_buttonMore->show();
    // Only the first two answers and More show until More is pressed.
    for (int i = 2; i < m_answerButtons.size(); ++i)
        m_answerButtons[i]->hide();
    m_progressQuickReply->setRange(0, QuickReplyRules::Ticks);
    m_progressQuickReply->setValue(0);
    // A stored key that no answer knows counts as no answer.
    if (storedKey.isEmpty() || !QuickReplyRules::answer(storedKey)) {
        m_quickReply->setCurrentIndex(0);
        layOutQuickReply();
    } else {
        showQuickReplySent(storedKey);
    }
}

void detailedMailInfo::layOutQuickReply()
{
    const int width = m_quickReply->width();
    // All buttons share one size after setUpQuickReply, so the first button stands for all of
    // them.
    const int bw = m_answerButtons.first()->width();
    const int bh = m_answerButtons.first()->height();
    const int top = m_answerButtons.first()->y();

    QList<QToolButton *> row{m_answerButtons[0], m_answerButtons[1]};
    // The row holds the first two answers and More, or every answer once More has been pressed.
    if (m_buttonMore->isVisibleTo(m_quickReply))
        row << m_buttonMore;
    else
        row << m_answerButtons.mid(2);
    // All answers in a narrow pane take more rows rather than widening the
    // pane past its window.
    const int perRow = qMax(1, qMin(int(row.size()), width / bw));
    const int rows = (int(row.size()) + perRow - 1) / perRow;
    const int x = qMax(0, QuickReplyRules::rowStart(width, perRow, bw));
    for (int i = 0; i < row.size(); ++i)
        row[i]->setGeometry(x + (i % perRow) * bw, top + (i / perRow) * (bh + 4), bw, bh);
    // For example, top 20, bh 30 and 2 rows give 20 + 2 × 34 + 2 = 90. The first page is at least
    // 56 px tall; the sending and sent pages are fixed at 56.
    const int height = top + rows * (bh + 4) + 2;
    // Compared first, so an unchanged height is not set again.
    if (m_quickReply->currentIndex() == 0 && m_quickReply->height() != qMax(56, height))
        m_quickReply->setFixedHeight(qMax(56, height));
    else if (m_quickReply->currentIndex() != 0 && m_quickReply->height() != 56)
        m_quickReply->setFixedHeight(56);
    m_labelQuickReply->move(x, m_labelQuickReply->y());

    // Sending: the answer, the countdown bar and the call-back button in one
    // line with the buttons.
    m_labelSending->move(x, m_labelSending->y());
    const int contentWidth = qMax(bw, m_sendingContent->sizeHint().width());
    m_sendingContent->setGeometry(x, top, contentWidth, bh);
    const int barWidth = 2 * bw;
    // The 8 px bar is centred in the button's height: with bh 30 it sits 11 px below the top.
    m_progressQuickReply->setGeometry(x + contentWidth + 6, top + (bh - 8) / 2, barWidth, 8);
    m_buttonRevocation->setGeometry(m_progressQuickReply->geometry().right() + 9, top,
                                    qMax(70, m_buttonRevocation->sizeHint().width()), bh);

    // Sent: the status and the answer on a band.
    m_labelSent->move(x, m_labelSent->y());
    // The status label is as wide as its text plus 4.
    const int statusWidth = m_labelSentStatus->fontMetrics().horizontalAdvance(m_labelSentStatus->text()) + 4;
    const int sentWidth = qMax(bw, m_sentContent->sizeHint().width());
    m_labelSentStatus->setGeometry(x + 8, top, statusWidth, bh);
    m_sentContent->setGeometry(x + 8 + statusWidth, top, sentWidth, bh);
    m_labelSentBackground->setGeometry(x, top, statusWidth + sentWidth + 16, bh);
}

void detailedMailInfo::showQuickReplySent(const QString &key)
{
    const QuickReplyRules::Answer *answer = QuickReplyRules::answer(key);
    if (!answer)
        return;
    // Any countdown is stopped before the row turns to its sent page, page 2.
    stopQuickReplyTimer();
    QToolButton *button = answerButton(key);
    m_sentContent->setIcon(QIcon(QuickReplyRules::iconPath(key)));
    m_sentContent->setText(button ? button->text() : key);
    m_quickReply->setCurrentIndex(2);
    layOutQuickReply();
}

void detailedMailInfo::slotToolButtonQuickReplyOKClicked() { chooseQuickReply(QStringLiteral("OK")); }
void detailedMailInfo::slotToolButtonQuickReplyThanksClicked() { chooseQuickReply(QStringLiteral("Thanks")); }
void detailedMailInfo::slotToolButtonQuickReplyPraiseClicked() { chooseQuickReply(QStringLiteral("Praise")); }
void detailedMailInfo::slotToolButtonQuickReplyAgreeClicked() { chooseQuickReply(QStringLiteral("Agree")); }
void detailedMailInfo::slotToolButtonQuickReplyCallClicked() { chooseQuickReply(QStringLiteral("Call")); }
void detailedMailInfo::slotToolButtonQuickReplyGoodIdeaClicked() { chooseQuickReply(QStringLiteral("GoodIdea")); }
void detailedMailInfo::slotToolButtonQuickReplyWaitClicked() { chooseQuickReply(QStringLiteral("Wait")); }

void detailedMailInfo::slotToolButtonQuickReplyMoreClicked()
{
    m_buttonMore->hide();
    for (QToolButton *button : m_answerButtons)
        button->show();
    layOutQuickReply();
}

void detailedMailInfo::chooseQuickReply(const QString &key)
{
    // One answer at a time, and none once the mail was answered.
    if (m_quickTimer || m_quickReply->currentIndex() != 0 || m_record.isEmpty())
        return;
    m_quickKey = key;
    m_quickTicks = 0;
    m_quickTimer = new QTimer(this);
    // Never early: the answer can be called back for the whole 1.6 s.
    m_quickTimer->setTimerType(Qt::PreciseTimer);
    // Each tick moves the bar by one step; after Ticks ticks, the answer is sent.
    m_quickTimer->setInterval(QuickReplyRules::TickMs);
    connect(m_quickTimer, &QTimer::timeout, this, &detailedMailInfo::slotQuickReplyTimeOut);
    m_quickTimer->start();

    QToolButton *button = answerButton(key);
    m_sendingContent->setIcon(QIcon(QuickReplyRules::iconPath(key)));
    m_sendingContent->setText(button ? button->text() : key);
    m_progressQuickReply->setValue(0);
    m_quickReply->setCurrentIndex(1);
    layOutQuickReply();
}

void detailedMailInfo::stopQuickReplyTimer()
{
    if (!m_quickTimer)
        return;
    m_quickTimer->stop();
    // deleteLater rather than delete, because this runs from inside the timer's own timeout slot.
    m_quickTimer->deleteLater();
    m_quickTimer = nullptr;
}

void detailedMailInfo::slotPushButtonQuickReplyRevocationClicked()
{
    m_progressQuickReply->setValue(0);
    // Calling back returns the row to its first page and forgets the chosen key.
    m_quickReply->setCurrentIndex(0);
    stopQuickReplyTimer();
    m_quickKey.clear();
    layOutQuickReply();
}

void detailedMailInfo::slotQuickReplyTimeOut()
{
    // A tick already queued before the stop finds no timer and is ignored.
    if (!m_quickTimer)
        return;
    ++m_quickTicks;
    m_progressQuickReply->setValue(m_quickTicks);
    if (m_quickTicks < QuickReplyRules::Ticks)
        return;
    // Stopped first: the send waits in a local event loop where the timer
    // would tick again.
    stopQuickReplyTimer();
    sendQuickReply();
}

void detailedMailInfo::sendQuickReply()
{
    // Key, account and mail id are copied before the flow runs, because its local event loop may
    // let the pane show another mail in the meantime.
    const QString key = m_quickKey;
    const QString account = m_account;
    const QString mailId = field(m_record, "mailid");
    const SendMailFlow::Mail mail = QuickReplyRules::answerMail(m_record, account, key);

    SendMailFlow flow(ClientEnvironment::fromConfig());
    flow.run(mail);
    switch (flow.outcome()) {
    case SendMailFlow::Sent:
        break;
    // These outcomes only reset the bar; no message box is shown here.
    case SendMailFlow::NoPassword:
    case SendMailFlow::Busy:
    case SendMailFlow::SizeDeclined:
        m_progressQuickReply->setValue(0);
        return;
    case SendMailFlow::CannotConnect:
    case SendMailFlow::CertificateFailed:
        m_progressQuickReply->setValue(0);
        showQuickReplyFailure("msg_content_connectServerFailed", "msgContentConnectServerFailed");
        return;
    case SendMailFlow::LoginFailed:
        m_progressQuickReply->setValue(0);
        showQuickReplyFailure("msg_content_logginFailed", "msgContentLogginFailed");
        return;
    default:
        // The flow kept the answer in drafts.
        m_progressQuickReply->setValue(0);
        showQuickReplyFailure("msg_content_sendfail", "msgContentSendFail");
        return;
    }

    // Stored for the mail that was answered, whichever pane answered it.
    MailRecordTable::setQuickReplyContent(getUserAccountInfo::openAccountDatabase(account), mailId, key);
    // The pane updates itself only if it still shows the answered mail; the signal goes out either
    // way.
    if (field(m_record, "mailid") == mailId) {
        m_record.setValue(QStringLiteral("quickreplycontent"), key);
        m_progressQuickReply->setValue(QuickReplyRules::Ticks);
        showQuickReplySent(key);
    }
    Q_EMIT signalNotifyDisplayQuickReplySentForm(key);
}

void detailedMailInfo::showQuickReplyFailure(const char *key, const char *disambiguation)
{
    // An earlier error box that is still visible is closed before the new one opens.
    if (m_quickBox && m_quickBox->isVisible())
        m_quickBox->close();
    m_quickBox = new MsgBox(Language::pair("msg_title_error", "msgTitleError"), Language::pair(key, disambiguation), 3,
                            true, false, this);
    m_quickBox->show();
}
