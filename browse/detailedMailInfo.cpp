/*
 * Shows one stored mail record as a reading pane: sender portrait and names, subject, full header,
 * the HTML body in a web view and a wrapping list of attachment files. Both constructors run
 * setUp, which binds the form's children by object name and wires their signals; the standalone
 * constructor then calls showRecord at once. showRecord fills the widgets through ReadingPaneRules
 * and hands the body to MailWebPage. Later size changes of the page, the subject and the pane feed
 * back into the fixed heights of the view, header and attachment list, and wheel events over the
 * view scroll the outer area.
 */
#include "browse/detailedMailInfo.h"

#include "app/Language.h"
#include "browse/MailWebPage.h"
#include "browse/ReadingPaneRules.h"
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
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QWebEngineView>
#include <QWheelEvent>

namespace {

// The %1 placeholder takes the font size in pixels and is filled by menuStyle.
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

// True for "1" or "true" in any case after trimming; anything else, including a missing field, is
// false.
bool flag(const QSqlRecord &record, const char *name)
{
    const QString v = field(record, name).trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true");
}

// Looks up a form child by object name. setUp stores the results and later code uses them without
// null checks, so it relies on every name existing in the form.
template <typename T>
T *child(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

} // namespace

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
    // Box types 0 and 1 count as received mail, which makes the lock button visible.
    const int box = field(record, "boxtype").toInt();
    showRecord(record, account, box == 0 || box == 1);
}

detailedMailInfo::~detailedMailInfo()
{
    delete m_ui;
}

void detailedMailInfo::setUp(bool embedded)
{
    // m_embedded also picks the starting stack page and the attachment item and row heights.
    m_embedded = embedded;
    m_ui->setupUi(this);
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

    // The page is parented to the view and replaces its default page, so link clicks and
    // content-size changes come from MailWebPage.
    m_page = new MailWebPage(m_webView);
    m_webView->setPage(m_page);
    // With a custom policy the view emits customContextMenuRequested instead of showing its own
    // menu; that signal is connected below.
    m_webView->setContextMenuPolicy(Qt::CustomContextMenu);

    m_listAttachment->setViewMode(QListView::ListMode);
    m_listAttachment->setFlow(QListView::LeftToRight);
    // Left-to-right flow with wrapping lays the items out as a grid, and Adjust re-lays them
    // whenever the list is resized.
    m_listAttachment->setWrapping(true);
    m_listAttachment->setIconSize(QSize(25, 25));
    m_listAttachment->setMovement(QListView::Static);
    m_listAttachment->setResizeMode(QListView::Adjust);
    m_listAttachment->setSpacing(3);
    // The attachment list, its button row and the web-mail hint stay hidden until showRecord has
    // something to show in them.
    m_listAttachment->hide();
    m_widgetBelowAttach->hide();
    m_labelTip->hide();
    m_labelTip->setTextFormat(Qt::RichText);
    // The lock actions and the quick reply arrive with their own windows;
    // until then the button only marks received mail and does nothing.
    m_buttonEncrypt->setEnabled(false);
    m_quickReply->hide();

    connect(m_buttonCompleteInfo, &QPushButton::clicked, this, &detailedMailInfo::slotPushButtonDisplayCompleteInfoClicked);
    connect(m_buttonAttachExtend, &QPushButton::clicked, this, &detailedMailInfo::slotPushButtonAttachExtendClicked);
    connect(m_listAttachment, &QListWidget::customContextMenuRequested, this,
            &detailedMailInfo::slotListWidgetShowAttachmentCustomContextMenuRequested);
    connect(m_textHeader, &QTextEdit::customContextMenuRequested, this,
            &detailedMailInfo::slotTextEditMailHeaderCustomContextMenuRequested);
    connect(m_webView, &QWebEngineView::customContextMenuRequested, this,
            &detailedMailInfo::slotWebViewMailContentCustomContextMenuRequested);
    connect(m_page, &MailWebPage::signalLinkClicked, this, &detailedMailInfo::slotWebViewLinkClicked);
    // Content-size changes drive the view's height through slotResizeWebViewMailContent.
    connect(m_page, &QWebEnginePage::contentsSizeChanged, this, &detailedMailInfo::slotResizeWebViewMailContent);
    connect(m_textSubject, &QTextEdit::textChanged, this, &detailedMailInfo::slotResizeTextEditMailSubject);
    connect(m_webView, &QWebEngineView::loadFinished, this, [this] {
        // The view draws through a child made on the first load; its wheel
        // events scroll the pane, not the (scroll-bar-less) page.
        QObject *proxy = m_webView->focusProxy();
        // Comparing with m_wheelSource keeps the filter from being installed twice when a later
        // load returns the same proxy.
        if (proxy && proxy != m_wheelSource) {
            proxy->installEventFilter(this);
            m_wheelSource = proxy;
        }
    });
    m_webView->installEventFilter(this);
    // Embedded panes start on page 0, the page showEmpty also uses; standalone panes start on the
    // mail page, index 1.
    m_stack->setCurrentIndex(m_embedded ? 0 : 1);
}

void detailedMailInfo::showEmpty()
{
    // Only the record and the page change; the widgets keep their last texts on the hidden mail
    // page.
    m_record = QSqlRecord();
    m_stack->setCurrentIndex(0);
}

void detailedMailInfo::showRecord(const QSqlRecord &record, const QString &account, bool receivedMail)
{
    m_record = record;
    m_account = account;
    // Cleared first, so items from the previous record do not pile up.
    m_listAttachment->clear();
    m_stack->setCurrentIndex(1);

    const QString nick = field(record, "sendernick");
    const int n = ReadingPaneRules::portraitNumber(nick);
    m_labelPortrait->setText(ReadingPaneRules::initials(nick));
    // Portrait 0 uses dark blue initials and the others white ones, each on the background image
    // numbered n.
    m_labelPortrait->setStyleSheet(
        (n == 0 ? QStringLiteral("font:18px;color:#204dac;border-image:url(Skin/lock/pc_touxiang%1.png)")
                : QStringLiteral("font:18px;color:white;border-image:url(Skin/lock/pc_touxiang%1.png)"))
            .arg(n));
    m_buttonEncrypt->setVisible(receivedMail);
    // A locked mail shows the lock image numbered like the portrait; an unlocked one shows the
    // plain image.
    m_buttonEncrypt->setStyleSheet(flag(record, "islock") ? QStringLiteral("border-image:url(Skin/lock/pc_suo%1.png)").arg(n)
                                                           : QStringLiteral("border-image:url(Skin/lock/pc_suo.png)"));
    m_labelSenderNick->setText(nick);
    // The full names are kept so elideReceivers can re-elide them at every resize; the tooltip
    // shows the raw stored text.
    m_receiverNames = ReadingPaneRules::receiverNames(field(record, "receiver"));
    m_labelReceiverNick->setToolTip(field(record, "receiver"));
    elideReceivers();
    m_labelTime->setText(ReadingPaneRules::shortTime(field(record, "date")));
    m_textSubject->setPlainText(field(record, "subject"));
    m_textHeader->setPlainText(ReadingPaneRules::fullHeader({field(record, "sendercomplete"), field(record, "receiver"),
                                                             field(record, "cc"), field(record, "date"),
                                                             field(record, "size")}));

    // The view is shrunk back to 90 px high before loading, so a short mail after a long one does
    // not keep the old height; contentsSizeChanged then grows it.
    m_webView->setMinimumSize(344, 90);
    m_webView->setMaximumWidth(QWIDGETSIZE_MAX);
    m_webView->setFixedHeight(90);
    // A folder given to the constructor wins; otherwise the mail's folder from AttachmentStore is
    // resolved against the current directory.
    const QString mailFolder = !m_mailFolder.isEmpty()
        ? m_mailFolder
        : QDir::current().absoluteFilePath(AttachmentStore::mailFolder(field(record, "mailid")));
    m_page->showMail(field(record, "content"), mailFolder);

    showAttachments(field(record, "attachment"));

    // The hint leads to the account's web mail; a mail opened from a file
    // belongs to no account.
    if (!record.contains(QStringLiteral("isnormalmail")) || flag(record, "isnormalmail") || account.isEmpty()) {
        m_labelTip->hide();
    } else {
        // Both the URL and the text are HTML-escaped before they go into the rich-text link.
        m_labelTip->setText(QStringLiteral("<a style=\"color: #333333;\" href=\"%1\">%2</a>")
                                .arg(ReadingPaneRules::webMailUrl(account).toHtmlEscaped(),
                                     Language::pair("mailInfo_detailed_webMailTip", "mailInfoDetailedWebMailTip").toHtmlEscaped()));
        m_labelTip->show();
    }
    // The subject height depends on the new text, and the pane scrolls back to the top for the new
    // mail.
    slotResizeTextEditMailSubject();
    m_scrollArea->verticalScrollBar()->setValue(0);
}

void detailedMailInfo::elideReceivers()
{
    // 9 px are kept free of text; qMax keeps the width non-negative before the label has been laid
    // out.
    const QFontMetrics metrics(m_labelReceiverNick->font());
    m_labelReceiverNick->setText(
        metrics.elidedText(m_receiverNames, Qt::ElideRight, qMax(0, m_labelReceiverNick->width() - 9)));
}

void detailedMailInfo::showAttachments(const QString &attachmentText)
{
    const QStringList paths = ReadingPaneRules::attachmentPaths(attachmentText);
    // Stored for layOutAttachments, which does nothing while it is zero.
    m_attachCount = int(paths.size());
    if (paths.isEmpty()) {
        m_listAttachment->hide();
        m_widgetBelowAttach->hide();
        return;
    }
    // Item heights 30 and 25 pair with the row heights 36 and 31 passed to attachmentLayout below.
    const int itemHeight = m_embedded ? 30 : 25;
    for (const QString &path : paths) {
        const QString name = ReadingPaneRules::attachmentName(path);
        auto *item = new QListWidgetItem(m_listAttachment);
        // A missing icon file gives a null pixmap, and the item then shows its name without an
        // icon.
        const QPixmap icon(ReadingPaneRules::attachmentIcon(name));
        if (!icon.isNull())
            item->setIcon(QIcon(icon.scaled(25, 25, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        item->setText(name);
        item->setToolTip(name);
        // The full stored path travels with the item; saveAttachmentAs copies from it.
        item->setData(Qt::UserRole, path);
        item->setSizeHint(QSize(ReadingPaneRules::ItemWidth - 6, itemHeight));
    }
    m_listAttachment->show();
    m_widgetBelowAttach->show();
    const ReadingPaneRules::AttachmentLayout layout =
        ReadingPaneRules::attachmentLayout(m_attachCount, m_listAttachment->width(), m_embedded ? 36 : 31);
    m_buttonAttachExtend->setVisible(layout.showAll);
    // Setting the check and then calling the slot directly applies the collapsed height and its
    // style, the same as a user click that collapses the list.
    if (layout.showAll) {
        m_buttonAttachExtend->setText(Language::pair("mailInfo_detailed_attachTotal", "mailInfoDetailedAttachTotal").arg(m_attachCount));
        m_buttonAttachExtend->setChecked(true);
        slotPushButtonAttachExtendClicked(); // checked: collapsed to two rows
    }
    // Sets the final height from the button's visibility and check state.
    layOutAttachments();
}

void detailedMailInfo::layOutAttachments()
{
    if (m_attachCount == 0)
        return;
    const ReadingPaneRules::AttachmentLayout layout =
        ReadingPaneRules::attachmentLayout(m_attachCount, m_listAttachment->width(), m_embedded ? 36 : 31);
    m_attachFullHeight = layout.fullHeight;
    // isVisible is false while the pane itself is hidden, so in that case the list takes its full
    // height.
    const bool collapsed = m_buttonAttachExtend->isVisible() && m_buttonAttachExtend->isChecked();
    m_listAttachment->setFixedHeight(collapsed ? ReadingPaneRules::CollapsedHeight : m_attachFullHeight);
    // The separator spans the area below the list, and the button is centred in it at its current
    // y.
    m_labelAttachLine->setGeometry(0, m_labelAttachLine->y(), m_widgetBelowAttach->width(), 1);
    m_buttonAttachExtend->move((m_widgetBelowAttach->width() - m_buttonAttachExtend->width()) / 2,
                               m_buttonAttachExtend->y());
}

void detailedMailInfo::slotPushButtonAttachExtendClicked()
{
    // The click has already toggled the check: checked now means collapse.
    if (!m_buttonAttachExtend->isChecked()) {
        // Expanding never goes below the collapsed height.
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
    // The header counts as shown when it is visible or not explicitly hidden, so a header shown
    // inside a hidden pane still toggles to hidden.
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
    // The menu action carries no item, so the row is kept for slotActionListWidgetSaveAs.
    m_saveRow = m_listAttachment->row(item);
    QMenu menu;
    menu.setFixedSize(120, 40);
    menu.setStyleSheet(menuStyle(14));
    menu.addAction(Language::pair("listWidget_action_SaveAs", "listWidgetActionSaveAs"), this,
                   &detailedMailInfo::slotActionListWidgetSaveAs);
    // exec blocks until the menu closes; a chosen action's slot runs before it returns.
    menu.exec(QCursor::pos());
}

void detailedMailInfo::slotActionListWidgetSaveAs()
{
    QListWidgetItem *item = m_listAttachment->item(m_saveRow);
    if (!item)
        return;
    // The item's name is the suggested file name; a cancelled dialog returns an empty string, and
    // then nothing is copied.
    const QString target = QFileDialog::getSaveFileName(this, Language::pair("mailInfo_detailed_saveFile", "mailInfoDetailedSaveFile"), item->text(),
                                                        QStringLiteral("Any files (*)"));
    if (!target.isEmpty())
        saveAttachmentAs(m_saveRow, target);
}

bool detailedMailInfo::saveAttachmentAs(int row, const QString &target) const
{
    QListWidgetItem *item = m_listAttachment->item(row);
    if (!item || target.isEmpty())
        return false;
    // False for an invalid row, an empty target or a failed copy; QFile::copy does not overwrite
    // an existing target file.
    return QFile::copy(item->data(Qt::UserRole).toString(), target);
}

void detailedMailInfo::slotTextEditMailHeaderCustomContextMenuRequested(const QPoint &)
{
    QMenu menu;
    menu.setFixedSize(160, 76);
    menu.setStyleSheet(menuStyle(12));
    // Copy and select-all act on the header text edit directly.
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
    // Runs the page's own Copy action on whatever is selected in the mail body.
    m_page->triggerAction(QWebEnginePage::Copy);
}

void detailedMailInfo::slotWebViewMailContentActionSelectAll()
{
    m_page->triggerAction(QWebEnginePage::SelectAll);
}

void detailedMailInfo::slotWebViewLinkClicked(const QUrl &url)
{
    // Links open in the system's default handler, not inside the pane.
    QDesktopServices::openUrl(url);
}

void detailedMailInfo::slotResizeWebViewMailContent(const QSizeF &)
{
    // The new size is not used; the view is resized 10 ms later from the page's contentsSize at
    // that time.
    QTimer::singleShot(10, this, &detailedMailInfo::slotChangeWebViewMailContentSize);
}

void detailedMailInfo::slotChangeWebViewMailContentSize()
{
    const QSizeF size = m_page->contentsSize();
    // Never below 90 px; a page 412.3 px high gives 413.
    m_webView->setFixedHeight(qMax(90, qCeil(size.height())));
    // Only a page wider than the pane (a fixed-width newsletter) widens the
    // view; a page that merely fills the view would ratchet it wider.
    if (size.width() > m_webView->width() + 2 && m_stack->currentIndex() == 1 && m_webView->isVisible())
        m_webView->setMinimumWidth(qCeil(size.width()));
    // The header height follows its document plus 10 px, and is never below 60.
    m_textHeader->setFixedHeight(qMax(qCeil(m_textHeader->document()->size().height()) + 10, 60));
}

void detailedMailInfo::slotResizeTextEditMailSubject()
{
    // The wrapping width is set to the viewport first, so the document height reflects the current
    // width.
    m_textSubject->document()->setTextWidth(m_textSubject->viewport()->width());
    const int h = qCeil(m_textSubject->document()->size().height());
    m_textSubject->setFixedHeight(qMax(h, 40));
    // The subject and the detail frame keep at least 40 px, the portrait frame at least 60.
    m_frameDetailed->setFixedHeight(qMax(h, 40));
    m_framePortrait->setFixedHeight(qMax(h, 60));
    m_textHeader->document()->setTextWidth(m_textHeader->viewport()->width());
    m_textHeader->setFixedHeight(qMax(qCeil(m_textHeader->document()->size().height()) + 10, 60));
}

bool detailedMailInfo::eventFilter(QObject *watched, QEvent *event)
{
    // Wheel events from the view or from its drawing child move the outer scroll bar instead. A
    // positive angleDelta y lowers the value, and the scroll bar clamps the result to its range.
    if ((watched == m_webView || watched == m_wheelSource) && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        QScrollBar *bar = m_scrollArea->verticalScrollBar();
        bar->setValue(bar->value() - wheel->angleDelta().y());
        // Consumed, so the page never scrolls itself.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void detailedMailInfo::resizeEvent(QResizeEvent *event)
{
    // Base handling runs first, then the texts and layouts that depend on the new width.
    QWidget::resizeEvent(event);
    elideReceivers();
    layOutAttachments();
    slotResizeTextEditMailSubject();
}
