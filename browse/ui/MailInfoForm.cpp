/*
 * Runs the mail page of the main window. It holds the folder tree of accounts and their folders, a
 * date-grouped mail list filled lazily from MailFolderList, the reading pane, search, menus,
 * retrieval, locks and file transfer. A click in the tree sets m_currentAccount and
 * m_currentFolder and calls fillList(). fillList() opens m_list, reads a first batch and reads
 * more as the scroll bar nears the end, while MailGroupCounter counts each day in the background.
 * showMail() passes the lock and seal gates through MailLockFlow before putting a record in the
 * pane, and m_currentRecord is what reply, forward and lock actions work on. Retrieval rounds,
 * pushed mail, lock answers and imports all call refillList(), which reads the list again but
 * keeps selection, collapsed groups, the current row and the scroll position. m_folderTurns
 * numbers each folder choice, so a late gate answer meant for an earlier choice is dropped.
 */
#include "browse/ui/MailInfoForm.h"
#include "app/LogCategories.h"

#include "accounts/AccountSettingsStore.h"
#include "accounts/ui/LineEditMenu.h"
#include "accounts/ui/SystemSetting.h"
#include "accounts/getUserAccountInfo.h"
#include "accounts/ui/loginDlg.h"
#include "app/ui/About.h"
#include "app/ConfigSettings.h"
#include "app/TransportPolicy.h"
#include "app/HelpPage.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "app/ui/progressDialog.h"
#include "app/ui/systemPopUpDialog.h"
#include "browse/MailGroupCounter.h"
#include "browse/MailListRules.h"
#include "browse/ReadingPaneRules.h"
#include "browse/ui/MailSourceView.h"
#include "browse/ui/MailFileTransfer.h"
#include "retrieval/MailExport.h"
#include "retrieval/MailRedecode.h"
#include "retrieval/AttachmentStore.h"
#include "compose/MailtoLink.h"
#include "browse/ui/ViewMail.h"
#include "browse/ui/detailedMailInfo.h"
#include "browse/ui/MailReadMarks.h"
#include "browse/ui/MailShortcuts.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/NewMailNotice.h"
#include "imap/ImapPush.h"
#include "compose/ui/WriteMail.h"
#include "retrieval/ReceiveRun.h"
#include "retrieval/MailOriginalStore.h"
#include "retrieval/ReceiveWorker.h"
#include "secure/ui/SecurityCodeForget.h"
#include "secure/ui/SecurityCodeInput.h"
#include "secure/ui/SecurityCodeSetting.h"
#include "secure/ui/ServiceEnrollGate.h"
#include "secure/ServiceLogin.h"
#include "ui_MailInfoForm.h"

#include <QCloseEvent>
#include <QScopedValueRollback>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QSaveFile>
#include "secure/LockKeySession.h"
#include "secure/MailSealer.h"

#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSqlField>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWebEngineView>

namespace {

// One style sheet shared by every popup menu of the page, including the language submenu.
const char *const MenuStyle =
    "QMenu{background-color: white;padding: 0px;font:14px;} QMenu::item{background-color: transparent;padding:10px;"
    "padding-left:30px;} QMenu::item:selected{background-color: #6f8ea8;color: white;}QMenu::separator{height:1px;"
    "background: #e1e1e1;margin:2px 0px 2px 0px;}";

// Mail list columns.
enum Column { ColGroup = 0, ColAttach, ColPerson, ColSubject, ColTime, ColSize, ColLock, ColDate, ColumnCount };
// Starting width of each column, by Column index. ColDate is hidden and keeps the raw date text of
// each row. ColTime's width here is also the floor for timeColumnWidth().
constexpr int ColumnWidths[ColumnCount] = {20, 30, 141, 255, 135, 80, 40, 0};
// Item data roles, all stored on column 0. IsMailRole tells mail rows from date-group rows. The
// group roles hold a group's label and first date. The lock roles drive the lock icon and which
// keys are sent to MailLockFlow.
constexpr int MailIdRole = Qt::UserRole;
constexpr int IsMailRole = Qt::UserRole + 1;
constexpr int LockedRole = Qt::UserRole + 2;
constexpr int GroupLabelRole = Qt::UserRole + 3;
constexpr int GroupDateRole = Qt::UserRole + 4;
constexpr int IsEncryptRole = Qt::UserRole + 5;
constexpr int LockKeyRole = Qt::UserRole + 6;
constexpr int SenderNickRole = Qt::UserRole + 7;

// Tree geometry: an expanded account takes 216 pixels, a collapsed one 36.
constexpr int ExpandedAccountHeight = 216;
constexpr int CollapsedAccountHeight = 36;
// layOutTree() never lets the folder tree grow past the form's height minus this reserve, as long
// as that difference is positive.
constexpr int TreeBottomReserve = 194;

// True for "1" or "true" in any case, with surrounding spaces ignored. Empty, "0" and anything
// else count as off.
bool isOn(const QVariant &v)
{
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("1") || s == QLatin1String("true");
}

// Finds a descendant by object name, or null. The constructor uses the result directly, so each
// name has to exist in the form's .ui.
template <typename T>
T *child(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

// One icon object per picture: the list makes two for every row it shows,
// and each new one would read its file again.
const QIcon &cachedIcon(const QString &path)
{
    // A function-local static shared by every form and never emptied, keyed by file path.
    static QHash<QString, QIcon> icons;
    auto it = icons.find(path);
    if (it == icons.end())
        it = icons.insert(path, QIcon(path));
    return *it;
}

// A file name offered for a mail saved as .eml: its subject, with nothing
// that could name a folder or trouble a file system.
QString emlFileName(const QString &subject, const QString &mailId)
{
    // Every character that is not a letter, digit, space or hyphen becomes '_'. For example, "Re:
    // Q3/Report?" gives "Re_ Q3_Report_.eml". Only the first 80 characters are kept, and an empty
    // or blank subject falls back to the mail id.
    QString name;
    for (const QChar c : subject.left(80)) {
        name += c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') ? c : QLatin1Char('_');
    }
    name = name.trimmed();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name = mailId;
    return name + QStringLiteral(".eml");
}

// Menus have a fixed size. Callers that add rows later raise the height to match.
QMenu *newMenu(QWidget *parent, int w, int h)
{
    auto *menu = new QMenu(parent);
    menu->setFixedSize(w, h);
    menu->setStyleSheet(QString::fromLatin1(MenuStyle));
    return menu;
}

} // namespace

MailInfoForm::MailInfoForm(bool firstStart, QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::MailInfoForm)
    , m_languageSettings(QString::fromLatin1(Language::SettingsFile), QSettings::IniFormat)
    , m_firstStart(firstStart)
{
    m_ui->setupUi(this);
    // The service login follows the account opened in the tree; see accountOpened() in the folder
    // click handler.
    m_serviceLogin = new ServiceLogin(ClientEnvironment::fromConfig(), this);
    m_readMarks = new MailReadMarks(this);
    m_groupCounter = new MailGroupCounter(this);
    connect(m_groupCounter, &MailGroupCounter::counted, this, &MailInfoForm::showGroupCounts);
    m_newMailNotice = new NewMailNotice(NewMailNotice::desktopBus(), this);
    m_lockFlow = new MailLockFlow(ClientEnvironment::fromConfig(), this, this);
    connect(m_lockFlow, &MailLockFlow::signalLockSettled, this, &MailInfoForm::lockSettled);
    // The form's own list is refreshed only for the account on show, but the signal is passed on
    // for every account.
    connect(m_lockFlow, &MailLockFlow::signalLockListSynced, this,
            [this](const QString &account, const OperationResult &) {
                if (account == m_currentAccount)
                    slotGetSecurityListFinished();
                Q_EMIT signalGetSecurityListFinished(account);
            });
    // showMail() starts this timer, and its timeout checks the shown mail's attachment name.
    // Because it is single-shot and started only when idle, quick clicks give one check and not
    // one per click.
    m_clickTimer.setSingleShot(true);
    m_clickTimer.setInterval(300);
    connect(&m_clickTimer, &QTimer::timeout, this, &MailInfoForm::slotClickTimerTimeout);

    m_treeBox = child<QTreeWidget>(this, "treeWidgetMailFormBoxInfo");
    m_treeMail = child<QTreeWidget>(this, "treeWidgetMailFormMailInfo");
    m_pane = child<detailedMailInfo>(this, "widgetDetailedMailInfo");
    m_lineEditSearchMail = child<QLineEdit>(this, "lineEditSearchMail");
    m_lineEditSender = child<QLineEdit>(this, "lineEditSender");
    m_lineEditReceiver = child<QLineEdit>(this, "lineEditReceiver");
    m_lineEditSubject = child<QLineEdit>(this, "lineEditSubject");
    m_lineEditBody = child<QLineEdit>(this, "lineEditBody");
    m_widgetSearchExtend = child<QWidget>(this, "widgetSearchExtend");
    m_buttonSearchExtend = child<QPushButton>(this, "pushButtonSearchExtend");
    m_buttonMaximize = child<QPushButton>(this, "pushButtonMainWindowMaximize");
    m_buttonMenu = child<QPushButton>(this, "pushButtonMenuExtern");
    m_buttonAddAccount = child<QPushButton>(this, "pushButtonAddAccount");
    m_labelCurrentAccount = child<QLabel>(this, "labelCurrentAccount");
    m_labelLogo1 = child<QLabel>(this, "labelLogo1");
    m_labelLogo2 = child<QLabel>(this, "labelLogo2");

    // The view switch: this page is the mail page, the other is the contacts page.
    child<QPushButton>(this, "pushButtonMainWindowMail")->hide();
    // The contact button is the only view switch left visible. It gets its icon and a flat,
    // transparent look here instead of in the .ui.
    auto *contactButton = child<QPushButton>(this, "pushButtonMainWindowContact");
    contactButton->setIcon(QIcon(QStringLiteral("Skin/tervalin_view_contact.png")));
    contactButton->setFixedSize(30, 26);
    contactButton->setFocusPolicy(Qt::NoFocus);
    contactButton->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;border-radius:3px;}"
                                                "QPushButton:hover{background-color:rgba(255,255,255,40);}"));

    const std::pair<const char *, const char *> toolIcons[] = {
        {"toolButtonMailFormReceive", "Skin/tervalin_tool_receive.png"},
        {"toolButtonMailFormWrite", "Skin/tervalin_tool_write.png"},
        {"toolButtonMailFormReply", "Skin/tervalin_tool_reply.png"},
        {"toolButtonMailFormReplyAll", "Skin/tervalin_tool_replyall.png"},
        {"toolButtonMailFormForward", "Skin/tervalin_tool_forward.png"},
        {"toolButtonMailFormDelete", "Skin/tervalin_tool_delete.png"}};
    for (const auto &[name, icon] : toolIcons)
        child<QToolButton>(this, name)->setIcon(QIcon(QString::fromLatin1(icon)));
    // Each compose button opens the writer in its own mode.
    const std::pair<const char *, int> composeButtons[] = {{"toolButtonMailFormWrite", WriteMail::NewMail},
                                                           {"toolButtonMailFormReply", WriteMail::Reply},
                                                           {"toolButtonMailFormReplyAll", WriteMail::ReplyAll},
                                                           {"toolButtonMailFormForward", WriteMail::Forward}};
    for (const auto &[name, mode] : composeButtons) {
        // Structured bindings cannot be captured by a lambda in C++17, so the mode is copied into
        // a plain local first.
        const int m = mode;
        connect(child<QToolButton>(this, name), &QToolButton::clicked, this, [this, m] { openCompose(m); });
    }

    connect(child<QPushButton>(this, "pushButtonMainWindowMinimize"), &QPushButton::clicked, this,
            &MailInfoForm::signalMainWindowMinimizeButtonClicked);
    connect(m_buttonMaximize, &QPushButton::clicked, this, &MailInfoForm::signalMainWindowMaximizeButtonClicked);
    connect(child<QPushButton>(this, "pushButtonMainWindowClose"), &QPushButton::clicked, this,
            &MailInfoForm::signalQuitMailClient);
    connect(child<QPushButton>(this, "pushButtonMainWindowContact"), &QPushButton::clicked, this,
            &MailInfoForm::signalContactFormButtonClicked);
    connect(child<QToolButton>(this, "toolButtonMailFormReceive"), &QToolButton::clicked, this,
            &MailInfoForm::slotToolButtonReceiveClicked);
    connect(child<QToolButton>(this, "toolButtonMailFormDelete"), &QToolButton::clicked, this,
            &MailInfoForm::slotToolButtonDeleteClicked);
    connect(m_buttonMenu, &QPushButton::clicked, this, &MailInfoForm::slotPushButtonMenuExternClicked);
    connect(m_buttonAddAccount, &QPushButton::clicked, this, &MailInfoForm::slotPushButtonAddAccountClicked);
    connect(m_buttonSearchExtend, &QPushButton::clicked, this, &MailInfoForm::slotPushButtonSearchExtendClicked);
    connect(m_lineEditSearchMail, &QLineEdit::textChanged, this, &MailInfoForm::slotLineEditSearchMailTextChanged);
    // Each extended field refills the list on every change, and clears the quick field (see
    // slotExtendedSearchChanged).
    for (QLineEdit *edit : {m_lineEditSender, m_lineEditReceiver, m_lineEditSubject, m_lineEditBody}) {
        connect(edit, &QLineEdit::textChanged, this, &MailInfoForm::slotExtendedSearchChanged);
        edit->setTextMargins(10, 1, 10, 1);
    }
    for (QLineEdit *edit : {m_lineEditSearchMail, m_lineEditSender, m_lineEditReceiver, m_lineEditSubject, m_lineEditBody})
        connect(edit, &QLineEdit::customContextMenuRequested, this, &MailInfoForm::slotLineEditCustomContextMenuRequested);
    // The right margin keeps typed text clear of the drop-down button that sits inside the box's
    // right end.
    m_lineEditSearchMail->setTextMargins(35, 1, 40, 1);

    connect(m_treeBox, &QTreeWidget::itemClicked, this, &MailInfoForm::slotTreeWidgetMailFormBoxInfoItemClicked);
    connect(m_treeBox, &QTreeWidget::customContextMenuRequested, this,
            &MailInfoForm::slotTreeWidgetBoxInfoCustomContextMenuRequested);
    // The tree's height depends on how many accounts are expanded, so every expand or collapse
    // lays it out again.
    connect(m_treeBox, &QTreeWidget::itemExpanded, this, &MailInfoForm::layOutTree);
    connect(m_treeBox, &QTreeWidget::itemCollapsed, this, &MailInfoForm::layOutTree);
    connect(m_treeMail, &QTreeWidget::itemClicked, this, &MailInfoForm::slotTreeWidgetMailInfoItemClicked);
    connect(m_treeMail, &QTreeWidget::itemDoubleClicked, this, &MailInfoForm::slotTreeWidgetMailInfoItemDoubleClicked);
    connect(m_treeMail, &QTreeWidget::currentItemChanged, this, &MailInfoForm::slotCurrentMailChanged);
    // This filter only tracks presses. setUpTransfer() installs its own filter on the same
    // viewport afterwards, and Qt runs the most recently installed filter first. A drag that
    // swallows the release is therefore covered by the transfer's dragEnded signal.
    m_treeMail->viewport()->installEventFilter(this);
    setUpTransfer();
    connect(m_treeMail, &QTreeWidget::customContextMenuRequested, this,
            &MailInfoForm::slotTreeWidgetMailInfoCustomContextMenuRequested);
    // Only top-level rows, the date groups, change their icon when opened or closed.
    auto groupIcon = [](QTreeWidgetItem *item, bool expanded) {
        if (!item->parent())
            item->setIcon(ColGroup, QIcon(expanded ? QStringLiteral("Skin/tervalin_kaiaccount01.png")
                                                   : QStringLiteral("Skin/tervalin_shouaccount01.png")));
    };
    connect(m_treeMail, &QTreeWidget::itemExpanded, this, [groupIcon](QTreeWidgetItem *item) { groupIcon(item, true); });
    connect(m_treeMail, &QTreeWidget::itemCollapsed, this, [groupIcon](QTreeWidgetItem *item) { groupIcon(item, false); });

    setLogos();
    // The geometry comes back from the same settings key closeEvent() writes.
    restoreGeometry(QSettings(QStringLiteral("Mail Client"), QStringLiteral("option.ini"))
                        .value(QStringLiteral("mailInfoWindow/geometry"))
                        .toByteArray());
    // The first build also starts the periodic receive triggers and the IMAP push watch.
    buildTree(true);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(-1, 5);
    shadow->setColor(Qt::gray);
    shadow->setBlurRadius(15);
    child<QWidget>(this, "widgetMailFormHeader")->setGraphicsEffect(shadow);
    m_pane->showEmpty();

    // Mail list: date groups on top, mails below them, eight columns.
    m_treeMail->setColumnCount(ColumnCount);
    m_treeMail->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_treeMail->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_treeMail->setIconSize(QSize(16, 16));
    m_treeMail->setIndentation(0);
    m_treeMail->setRootIsDecorated(false);
    m_treeMail->setUniformRowHeights(true);
    // Many scroll signals in one pass queue a single fetch. It runs after layout has updated the
    // scroll range, and fetchMoreIfNeeded() clears m_fetchQueued when it starts.
    auto queueFetch = [this] {
        if (m_list.hasMore() && !m_fetchQueued) {
            m_fetchQueued = true;
            QMetaObject::invokeMethod(this, &MailInfoForm::fetchMoreIfNeeded, Qt::QueuedConnection);
        }
    };
    connect(m_treeMail->verticalScrollBar(), &QScrollBar::valueChanged, this, queueFetch);
    connect(m_treeMail->verticalScrollBar(), &QScrollBar::rangeChanged, this, queueFetch);
    QHeaderView *header = m_treeMail->header();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    // Every column gets its starting width before the time column is measured and the subject is
    // set to stretch.
    for (int c = 0; c < ColumnCount; ++c)
        m_treeMail->setColumnWidth(c, ColumnWidths[c]);
    // The time labels differ in length by language ("Early morning 01:00");
    // the subject gives up what they need, and the lock column stays in
    // sight whatever the scroll bar takes.
    m_treeMail->ensurePolished(); // the style sheet's font
    // The width is measured with the font the style sheet set, which is why the widget is polished
    // first.
    m_treeMail->setColumnWidth(ColTime, timeColumnWidth(m_treeMail->font()));
    header->setSectionResizeMode(ColSubject, QHeaderView::Stretch);
    m_treeMail->setColumnHidden(ColDate, true);
    // A click on any header flips the date order; the column clicked does not change what is
    // sorted.
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        slotSortTreeWidgetIndicatorChanged(column, m_lastSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                          : Qt::AscendingOrder);
    });
    setHeaderLabels();

    m_widgetSearchExtend->hide();
    m_widgetSearchExtend->raise();

    // The pane's lock button works on the shown mail with the account and folder on show at the
    // moment of the click.
    connect(m_pane, &detailedMailInfo::signalChangeMailLockStateFromView, this, [this](const QSqlRecord &record) {
        // The embedded pane's button acts on the shown mail of this view.
        lockFlow()->toggle(m_currentAccount, m_currentFolder, record);
    });
    connect(this, &MailInfoForm::signalChangeMailLockStateFromMailInfo, m_pane, &detailedMailInfo::slotChangeMailLockState);

    // The first folder of the current account is opened as if the user had clicked it.
    if (m_treeBox->topLevelItemCount() > 0 && m_currentAccountItem)
        slotTreeWidgetMailFormBoxInfoItemClicked(m_currentAccountItem->child(0), 0);

    m_shortcuts = new MailShortcuts(this, m_readMarks);
    AccessibleNames::nameButtons(this);
    // Tab goes search, folders, list, then the shown mail; the folder tree
    // takes the keys too (arrows move between folders).
    m_treeBox->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(m_lineEditSearchMail, m_treeBox);
    setTabOrder(m_treeBox, m_treeMail);
    // The tab order ends in the pane's web view, so keyboard users reach the mail text.
    setTabOrder(m_treeMail, m_pane->webView());

    // The service's view of locks and codes, for enrolled accounts only:
    // start-up never prompts.
    for (const QString &address : getUserAccountInfo().loadAccountList())
        lockFlow()->followService(address);
}

MailInfoForm::~MailInfoForm()
{
    // The widgets below go after this part of the object: the list's scroll
    // bars, for one, still signal as the list is torn down.
    const auto children = findChildren<QObject *>();
    // Children may still emit while they are destroyed after this body runs. Disconnecting them
    // all first keeps those signals away from slots of a half-destroyed form.
    for (QObject *child : children)
        QObject::disconnect(child, nullptr, this, nullptr);
    // Keys and opened sealed mail are dropped with the form, as they are on close.
    LockKeySession::dropAll();
    MailSealer::forgetOpened();
    // Runs and triggers are children: they stop and join before libcurl goes.
    delete m_push;
    // Cleared so anything reached during the deletes below finds no push object.
    m_push = nullptr;
    delete m_run;
    qDeleteAll(m_autoTriggers);
    // The triggers are deleted explicitly and the list emptied before the UI object goes.
    m_autoTriggers.clear();
    delete m_ui;
}

// An active language containing "_EN" picks the logo images with the _EN suffix; every other
// language uses the plain ones.
void MailInfoForm::setLogos()
{
    const QString lang = m_languageSettings.value(QString::fromLatin1(Language::ActiveLangKey)).toString();
    const QString suffix = lang.contains(QLatin1String("_EN")) ? QStringLiteral("_EN") : QString();
    m_labelLogo1->setStyleSheet(QStringLiteral("QLabel{border-image:url(Skin/tervalin_logo1%1.png);}").arg(suffix));
    m_labelLogo2->setStyleSheet(QStringLiteral("QLabel{border-image:url(Skin/tervalin_logo2%1.png);}").arg(suffix));
}

void MailInfoForm::showNotice(const char *key, const char *disambiguation, int iconKind)
{
    // The box is shown without waiting; the caller goes on at once.
    auto *box = new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"), Language::pair(key, disambiguation),
                           iconKind, true);
    box->show();
}

// ---- folder tree ---------------------------------------------------------

void MailInfoForm::buildTree(bool startAutoReceive)
{
    // Each account becomes a top-level row with MailListRules::FolderCount folder rows, where a
    // folder's number is its child index. The first folder row created becomes the current tree
    // item.
    getUserAccountInfo accounts;
    const QStringList list = accounts.loadAccountList();
    for (const QString &address : list) {
        auto *accountItem = new QTreeWidgetItem(m_treeBox, {address});
        accountItem->setIcon(0, QIcon(MailListRules::accountIcon(address)));
        accountItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        for (int folder = 0; folder < MailListRules::FolderCount; ++folder) {
            auto *item = new QTreeWidgetItem(accountItem, {MailListRules::folderText(folder)});
            item->setIcon(0, QIcon(MailListRules::folderIcon(folder, false)));
            if (!m_treeBox->currentItem())
                m_treeBox->setCurrentItem(item);
        }
        accountItem->setExpanded(true);
    }
    // Unread counts are refreshed once the rows exist.
    m_readMarks->refreshCounts();
    // The first account and its inbox become current and its database is opened. An empty list
    // leaves the previous account and folder as they were.
    if (!list.isEmpty()) {
        m_currentFolder = MailRecordTable::Inbox;
        getUserAccountInfo::openAccountDatabase(list.first());
        m_currentAccount = list.first();
        m_currentAccountItem = m_treeBox->topLevelItem(0);
    }
    // Only the first build starts periodic triggers. Later rebuilds keep the existing ones, and
    // slotUpdateTreeWidgetMailFormBoxNoSignal() adds or drops triggers itself.
    if (startAutoReceive)
        m_autoTriggers = ReceiveRun::startAutoReceive(this, &MailInfoForm::slotGetDataFromServer);
    // IMAP accounts are kept in step by push while the window lives; the
    // periodic check stays as the fallback.
    if (startAutoReceive && !m_push) {
        m_push = new ImapPush(ClientEnvironment::fromConfig(), this);
        connect(m_push, &ImapPush::signalMailArrived, this, &MailInfoForm::pushedMailStored);
    }
    if (m_push)
        m_push->watch(list);
    layOutTree();
}

void MailInfoForm::layOutTree()
{
    // Worked example: two accounts, one expanded and one collapsed, give 10 + 216 + 36 = 262. In a
    // form 600 pixels high the limit is 406, so the tree is 262. With no accounts, wanted is 10
    // and is raised to 40.
    const int accounts = m_treeBox->topLevelItemCount();
    const int limit = qMax(0, height() - TreeBottomReserve);
    int wanted = 10;
    for (int i = 0; i < accounts; ++i)
        wanted += m_treeBox->topLevelItem(i)->isExpanded() ? ExpandedAccountHeight : CollapsedAccountHeight;
    // A limit of 0, meaning a form no taller than the reserve, is not applied; the tree then takes
    // its wanted height.
    const int treeHeight = qMin(qMax(wanted, 40), limit > 0 ? limit : wanted);
    m_treeBox->setGeometry(m_treeBox->x(), m_treeBox->y(), m_treeBox->width(), treeHeight);
    // The add-account button follows 10 pixels below the tree's new bottom.
    m_buttonAddAccount->move(m_buttonAddAccount->x(), m_treeBox->y() + treeHeight + 10);
}

void MailInfoForm::fitColumnsToWidth()
{
    // The written widths: the list column and the search box of a window
    // of at least 1290 pixels.
    constexpr int ListWidth = 701;
    constexpr int SearchWidth = 260;
    // What a small or highly scaled screen (800 pixels wide at twice the
    // density) still leaves usable: a list that shows the sender and most
    // of a subject, a pane wide enough to read a wrapped body, a search
    // box that shows its word.
    constexpr int ListMinimumWidth = 240;
    constexpr int PaneMinimumWidth = 300;
    constexpr int SearchMinimumWidth = 150;
    auto *left = findChild<QWidget *>(QStringLiteral("widgetMailFormLeft"));
    auto *middle = findChild<QWidget *>(QStringLiteral("widgetMailFormMiddle"));
    auto *header = findChild<QWidget *>(QStringLiteral("widgetMailFormHeader"));
    if (!left || !middle || !header)
        return;
    // The list is the window width minus the left column and the pane's minimum, bounded between
    // 240 and 701. For example, 1290 - 280 - 300 = 710 gives 701, and 900 - 280 - 300 = 320 gives
    // 320.
    const int list = qBound(ListMinimumWidth, width() - left->width() - PaneMinimumWidth, ListWidth);
    // The width is set only when it changes, so repeated resizes do not trigger new layout passes.
    if (middle->width() != list || middle->minimumWidth() != list)
        middle->setFixedWidth(list);
    // The tool buttons keep the width their words need (squeezed to their
    // minimum they elide "Compose" to "Co...se"); the search box gives way.
    const int besideSearch = header->sizeHint().width() - m_lineEditSearchMail->minimumWidth();
    const int search = qBound(SearchMinimumWidth, width() - besideSearch, SearchWidth);
    if (m_lineEditSearchMail->minimumWidth() != search) {
        m_lineEditSearchMail->setFixedWidth(search);
        // The drop-down button sits inside the box's right end.
        m_buttonSearchExtend->move(search - (SearchWidth - m_buttonSearchExtend->x()), m_buttonSearchExtend->y());
    }
}

void MailInfoForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitColumnsToWidth();
    layOutTree();
    // The open search drop-down is a child of the form placed under the search box, so it is moved
    // whenever the box may have moved.
    if (m_widgetSearchExtend->isVisible()) {
        const QPoint below = m_lineEditSearchMail->mapTo(this, QPoint(0, m_lineEditSearchMail->height() + 2));
        m_widgetSearchExtend->move(below);
    }
}

void MailInfoForm::closeEvent(QCloseEvent *event)
{
    // The geometry is saved under the key the constructor reads back.
    QSettings(QStringLiteral("Mail Client"), QStringLiteral("option.ini"))
        .setValue(QStringLiteral("mailInfoWindow/geometry"), saveGeometry());
    // Sealed mail closes again with the window.
    LockKeySession::dropAll();
    MailSealer::forgetOpened();
    event->accept();
}

QTreeWidgetItem *MailInfoForm::folderItem(int accountRow, int folder) const
{
    QTreeWidgetItem *account = m_treeBox->topLevelItem(accountRow);
    // Either step gives null for an index out of range, which callers treat as "no such folder".
    return account ? account->child(folder) : nullptr;
}

void MailInfoForm::openFolder(int accountRow, int folder)
{
    // The item goes through the click handler, so account, folder, search and list are set up
    // exactly as for a user click.
    if (QTreeWidgetItem *item = folderItem(accountRow, folder)) {
        m_treeBox->setCurrentItem(item);
        slotTreeWidgetMailFormBoxInfoItemClicked(item, 0);
    }
}

void MailInfoForm::refreshFolderIcons()
{
    QTreeWidgetItem *current = m_treeBox->currentItem();
    // The highlighted icon is used only when the tree's current item is a folder row. It goes to
    // the folder numbered m_currentFolder under the current account.
    const bool onFolder = current && current->parent();
    for (int a = 0; a < m_treeBox->topLevelItemCount(); ++a) {
        QTreeWidgetItem *account = m_treeBox->topLevelItem(a);
        for (int f = 0; f < account->childCount(); ++f) {
            const bool selected = onFolder && account == m_currentAccountItem && f == m_currentFolder;
            account->child(f)->setIcon(0, QIcon(MailListRules::folderIcon(f, selected)));
        }
    }
}

void MailInfoForm::slotTreeWidgetMailFormBoxInfoItemClicked(QTreeWidgetItem *item, int)
{
    if (!item)
        return;
    // An account row shows no list. Bumping m_folderTurns drops a pending encrypted-box answer,
    // and m_currentFolder keeps its old value.
    if (!item->parent()) {
        ++m_folderTurns;
        m_currentAccountItem = item;
        m_currentAccount = item->text(0);
        refreshFolderIcons();
        clearList();
        return;
    }
    m_currentAccountItem = item->parent();
    // The folder number is the row's index under its account, the same numbering buildTree() used.
    m_currentFolder = m_currentAccountItem->indexOfChild(item);
    // The encrypted box counts as closed again until its gate passes for this opening.
    m_encryptedBoxOpen = false;
    // A folder opens unfiltered: the extended terms go with the quick one.
    for (QLineEdit *edit : {m_lineEditSearchMail, m_lineEditSender, m_lineEditReceiver, m_lineEditSubject, m_lineEditBody}) {
        // Signals are blocked so that clearing five fields does not refill the list five times.
        const QSignalBlocker blocker(edit);
        edit->clear();
    }
    m_currentAccount = m_currentAccountItem->text(0);
    m_serviceLogin->accountOpened(m_currentAccount);
    refreshFolderIcons();
    // The account's database is opened before any list or record is read from it.
    getUserAccountInfo::openAccountDatabase(m_currentAccount);
    m_labelCurrentAccount->setText(m_currentAccount);
    if (m_currentFolder == MailRecordTable::EncryptedBox) {
        // Nothing of another folder stays on show behind the prompt.
        clearList();
        m_currentRecord = QSqlRecord();
        m_pane->showEmpty();
        setHeaderLabels();
        // The gate may wait for the service: its answer opens the box only
        // while the user is still at this turn to it.
        const quint64 turn = ++m_folderTurns;
        // The callback may come later. A refused gate, or one answered after the user has moved on
        // (the turn no longer matches), opens nothing.
        lockFlow()->passGate(m_currentAccount, MailLockFlow::OpenEncryptedBox, this, [this, turn](bool passed) {
            if (!passed || turn != m_folderTurns)
                return;
            m_encryptedBoxOpen = true;
            showOpenedFolder();
        });
        return;
    }
    // Other folders also advance the turn, so a gate answer still pending for the encrypted box is
    // dropped.
    ++m_folderTurns;
    showOpenedFolder();
}

void MailInfoForm::showOpenedFolder()
{
    setHeaderLabels();
    // Every opened folder starts newest-first, whatever order the previous folder had.
    m_lastSortOrder = Qt::DescendingOrder;
    fillList(Qt::DescendingOrder);
    // No mail is on show, so none is there to be answered.
    m_currentRecord = QSqlRecord();
    m_pane->showEmpty();
    m_labelCurrentAccount->setText(m_currentAccount);
}

void MailInfoForm::slotUpdateTreeWidgetMailFormBox(int added)
{
    // Other views are told of the change, then the tree is rebuilt.
    Q_EMIT signalUpdateContactFormUserAccountList();
    slotUpdateTreeWidgetMailFormBoxNoSignal(added);
}

void MailInfoForm::slotUpdateTreeWidgetMailFormBoxNoSignal(int added)
{
    // A removed account is checked no more.
    const QStringList listed = getUserAccountInfo().loadAccountList();
    // A trigger whose address is no longer listed is deleted and removed. The loop takes the
    // iterator returned by erase so it can keep walking the list.
    for (auto it = m_autoTriggers.begin(); it != m_autoTriggers.end();) {
        if (listed.contains((*it)->address())) {
            ++it;
            continue;
        }
        delete *it;
        it = m_autoTriggers.erase(it);
    }
    // The list and record are dropped before the tree items they depend on are cleared.
    clearList();
    m_currentRecord = QSqlRecord();
    m_treeBox->clear();
    m_currentAccountItem = nullptr;
    m_currentAccount.clear();
    buildTree(false);
    const int count = m_treeBox->topLevelItemCount();
    // With added == 1, the last top-level row is taken as the new account. It gets its own
    // trigger, its inbox opens, and m_accountJustAdded makes its first retrieval show progress.
    if (added == 1 && count > 0) {
        m_accountJustAdded = true;
        const QString address = m_treeBox->topLevelItem(count - 1)->text(0);
        auto *trigger = new ThreadAuto(address, 15, 0, this);
        connect(trigger, &ThreadAuto::signalGetDataFromServer, this, &MailInfoForm::slotGetDataFromServer);
        trigger->start(QThread::InheritPriority);
        m_autoTriggers << trigger;
        openFolder(count - 1, MailRecordTable::Inbox);
    } else if (count > 0) {
        openFolder(0, MailRecordTable::Inbox);
    }
    // With no accounts left, everything on show is emptied, including the account label.
    if (count == 0) {
        m_currentAccount.clear();
        m_pane->showEmpty();
        clearList();
        m_labelCurrentAccount->clear();
    }
}

// ---- mail list -----------------------------------------------------------

int MailInfoForm::timeColumnWidth(const QFont &font)
{
    // Measures every form a time cell can take in the current font: each localized part of the day
    // with " 00:00", each weekday form passed through localWeekday(), and the full date. The
    // widest one plus 16 pixels of margin wins, never less than the starting width of 135.
    const QFontMetrics metrics(font);
    int widest = 0;
    const std::pair<const char *, const char *> words[] = {
        {"mailTreeWidget_time_earlyMorning", "mailTreeWidgetTimeEarlyMorning"},
        {"mailTreeWidget_time_morning", "mailTreeWidgetTimeMorning"},
        {"mailTreeWidget_time_noon", "mailTreeWidgetTimeNoon"},
        {"mailTreeWidget_time_afternoon", "mailTreeWidgetTimeAfternoon"},
        {"mailTreeWidget_time_night", "mailTreeWidgetTimeEarlyNight"}};
    for (const auto &[key, disambiguation] : words)
        widest = qMax(widest, metrics.horizontalAdvance(Language::pair(key, disambiguation) + QStringLiteral(" 00:00")));
    // The other two forms, with the widest digits and weekday.
    for (const char *day : {"(Mon)", "(Tue)", "(Wed)", "(Thu)", "(Fri)", "(Sat)", "(Sun)"})
        widest = qMax(widest, metrics.horizontalAdvance(ReadingPaneRules::localWeekday(
                                  QStringLiteral("08-08") + QLatin1String(day) + QStringLiteral(" 00:00"))));
    widest = qMax(widest, metrics.horizontalAdvance(QStringLiteral("2008-08-08 00:00")));
    // Room for the cell's margins on both sides.
    return qMax(ColumnWidths[ColTime], widest + 16);
}

void MailInfoForm::setHeaderLabels()
{
    // In the Sent folder the person column shows receivers, matching what fetchMailRows() puts in
    // it.
    const bool sent = m_currentFolder == MailRecordTable::Sent;
    m_treeMail->setHeaderLabels({QString(), QString(),
                                 sent ? Language::pair("mailInfo_table_receiver", "mailInfoTableReceiver")
                                      : Language::pair("mailInfo_table_sender", "mailInfoTableSender"),
                                 Language::pair("mailInfo_table_subject", "mailInfoTableSubject"),
                                 Language::pair("mailInfo_table_date", "mailInfoTableDate"),
                                 Language::pair("mailInfo_table_size", "mailInfoTableSize"), QString(), QString()});
    QTreeWidgetItem *header = m_treeMail->headerItem();
    header->setIcon(ColAttach, QIcon(QStringLiteral("Skin/tervalin_fujian2.png")));
    header->setIcon(ColLock, QIcon(QStringLiteral("Skin/tervalin_suo_password.png")));
}

MailRecordTable::Search MailInfoForm::currentSearch() const
{
    MailRecordTable::Search search;
    search.quick = m_lineEditSearchMail->text();
    // The quick field wins. Extended fields count only while it is empty, and typing in them
    // empties it, so the two never mix.
    if (search.quick.isEmpty()) {
        search.sender = m_lineEditSender->text();
        search.receiver = m_lineEditReceiver->text();
        search.subject = m_lineEditSubject->text();
        search.body = m_lineEditBody->text();
    }
    return search;
}

void MailInfoForm::slotSortTreeWidgetIndicatorChanged(int, Qt::SortOrder order)
{
    // m_lastSortOrder decides the order. If it was descending, the header click passes ascending
    // and that is used. If it was ascending, descending is used. Each click therefore alternates,
    // and fillList() records the new order only when rows came back.
    fillList(m_lastSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : order);
}

void MailInfoForm::clearList()
{
    // Clearing items moves the current row. m_quietCurrent keeps slotCurrentMailChanged() from
    // touching the pane meanwhile, and the rollback restores the old value on return.
    const QScopedValueRollback quiet(m_quietCurrent, true);
    m_listShown = false;
    // The running query and group count stop before their items are deleted.
    finishListQuery();
    m_treeMail->clear();
    // The group new rows join is gone with the items, so the next fetch starts a new group.
    m_listGroup = nullptr;
}

void MailInfoForm::finishListQuery()
{
    m_groupCounter->cancel();
    m_list.close();
}

bool MailInfoForm::listAllowed() const
{
    // The encrypted box lists only after its gate passed for this opening:
    // a search, a sort or a late answer must not list it otherwise.
    return !m_currentAccount.isEmpty()
        && (m_currentFolder != MailRecordTable::EncryptedBox || m_encryptedBoxOpen);
}

void MailInfoForm::fillList(Qt::SortOrder order)
{
    // The list is cleared even when listing is not allowed, so nothing of the previous folder
    // stays.
    clearList();
    if (!listAllowed())
        return;
    m_listShown = true;
    MailFolderList::Filter filter;
    filter.folder = m_currentFolder;
    filter.search = currentSearch();
    filter.ascending = order == Qt::AscendingOrder;
    const QSqlDatabase db = getUserAccountInfo::openAccountDatabase(m_currentAccount);
    if (!m_list.open(db, filter))
        return;
    // One batch is read now; the rest follows the scroll bar through fetchMoreIfNeeded().
    fetchMailRows(MailFolderList::Batch);
    // The first rows are painted before the groups are counted.
    if (m_list.hasMore())
        m_groupCounter->start(db, m_list.filter(), m_list.now());
    updateGroupTexts();
    if (m_treeMail->topLevelItemCount() > 0)
        m_lastSortOrder = order;
    // Counts change by opening, deleting and receiving, not by searching.
    if (filter.search.isEmpty())
        m_readMarks->refreshCounts(m_currentAccount);
}

int MailInfoForm::groupCount(QTreeWidgetItem *group) const
{
    // Until the counts come the rows read count the groups.
    if (!m_list.countsKnown())
        return group->childCount();
    const QDate day = MailListRules::parseDate(group->data(ColGroup, GroupDateRole).toString());
    // A day the counter does not know also falls back to the rows read.
    return m_list.groupCount(day).value_or(group->childCount());
}

void MailInfoForm::showGroupCounts(const QList<MailFolderList::DaySpan> &spans)
{
    // A count that arrives after the list was closed or replaced is ignored.
    if (!m_list.isOpen())
        return;
    m_list.setSpans(spans);
    updateGroupTexts();
}

void MailInfoForm::updateGroupTexts()
{
    for (int i = 0; i < m_treeMail->topLevelItemCount(); ++i) {
        QTreeWidgetItem *g = m_treeMail->topLevelItem(i);
        g->setText(ColGroup, MailListRules::groupItemText(g->data(ColGroup, GroupLabelRole).toString(), groupCount(g)));
    }
}

void MailInfoForm::fetchMailRows(int count)
{
    if (!m_list.hasMore())
        return;
    const bool sentFolder = m_currentFolder == MailRecordTable::Sent;
    const QDateTime now = m_list.now();
    // Updates are turned off for the inserts and then put back as they were, so a caller that had
    // them off keeps them off.
    const bool wasEnabled = m_treeMail->updatesEnabled();
    m_treeMail->setUpdatesEnabled(false);
    QList<QTreeWidgetItem *> added;
    for (const MailListRow &row : m_list.fetch(count)) {
        const QString label = MailListRules::groupLabel(MailListRules::group(row.date, now));
        // A new group begins whenever a row's label differs from the previous row's. m_listGroup
        // carries over between batches, so a batch that continues the same day adds to the group
        // already shown.
        if (!m_listGroup || label != m_listGroup->data(ColGroup, GroupLabelRole).toString()) {
            m_listGroup = new QTreeWidgetItem(m_treeMail, {label});
            m_listGroup->setData(ColGroup, IsMailRole, false);
            m_listGroup->setData(ColGroup, GroupLabelRole, label);
            // The group's date is that of its first row. groupCount() and groupRows() look the day
            // up from it.
            m_listGroup->setData(ColGroup, GroupDateRole, row.date);
            m_listGroup->setFirstColumnSpanned(true);
            m_listGroup->setExpanded(true);
            m_listGroup->setIcon(ColGroup, cachedIcon(QStringLiteral("Skin/tervalin_kaiaccount01.png")));
        }
        auto *mail = new QTreeWidgetItem(m_listGroup);
        mail->setData(ColGroup, MailIdRole, row.mailId);
        mail->setData(ColGroup, IsMailRole, true);
        if (row.hasAttachment)
            mail->setIcon(ColAttach, cachedIcon(QStringLiteral("Skin/tervalin_fujian2.png")));
        QString person = sentFolder ? row.receiver : row.senderNick;
        // A sender without a name is shown by the address.
        if (!sentFolder && person.trimmed().isEmpty())
            person = ReadingPaneRules::senderName(QString(), row.sender);
        mail->setText(ColPerson, person);
        mail->setText(ColSubject, row.subject);
        mail->setText(ColTime, ReadingPaneRules::localWeekday(MailListRules::timeLabel(row.date, now)));
        mail->setTextAlignment(ColTime, Qt::AlignRight | Qt::AlignVCenter);
        mail->setText(ColSize, row.size);
        mail->setTextAlignment(ColSize, Qt::AlignCenter);
        mail->setData(ColGroup, IsEncryptRole, row.encrypted);
        mail->setData(ColGroup, LockKeyRole, row.lockKey);
        mail->setData(ColGroup, SenderNickRole, row.senderNick);
        // This runs after the encrypt and nickname roles are set, because showLockState() reads
        // both to choose the icon.
        showLockState(mail, row.locked);
        mail->setText(ColDate, row.date);
        // This runs after the subject is set, because a body match appends its note to the subject
        // text.
        showMatch(mail, row.matchedIn);
        added << mail;
    }
    // Read and unread marks are applied to the new rows in one call.
    m_readMarks->showMarks(added);
    m_treeMail->setUpdatesEnabled(wasEnabled);
}

void MailInfoForm::showMatch(QTreeWidgetItem *mail, MailListRow::Match matchedIn)
{
    const std::pair<const char *, const char *> texts[] = {
        {nullptr, nullptr},
        {"mailInfo_match_sender", "mailInfoMatchSender"},
        {"mailInfo_match_receiver", "mailInfoMatchReceiver"},
        {"mailInfo_match_subject", "mailInfoMatchSubject"},
        {"mailInfo_match_body", "mailInfoMatchBody"},
    };
    // The table is indexed by the enum's value, so entry 0 (no match) gives no tooltip, and the
    // order must follow MailListRow::Match.
    const auto &[key, disambiguation] = texts[int(matchedIn)];
    if (!key)
        return;
    const QString tip = Language::pair(key, disambiguation);
    for (int column = 0; column < mail->columnCount(); ++column)
        mail->setToolTip(column, tip);
    // A mail found by its body alone shows why beside its subject.
    if (matchedIn == MailListRow::Match::Body)
        mail->setText(ColSubject, mail->text(ColSubject) + QStringLiteral("  · ") + tip);
}

void MailInfoForm::fetchMoreIfNeeded()
{
    m_fetchQueued = false;
    QScrollBar *bar = m_treeMail->verticalScrollBar();
    // Another batch once the view comes within a page of the last row.
    while (m_list.hasMore() && bar->value() >= bar->maximum() - bar->pageStep()) {
        fetchMailRows(MailFolderList::Batch);
        updateGroupTexts();
        // A hidden list has no scroll range, so 0 >= 0 - pageStep would stay true and read the
        // whole folder; the loop stops instead.
        if (bar->maximum() == 0 && !m_treeMail->isVisible())
            break;
    }
}

void MailInfoForm::fetchAllMailRows()
{
    // Big batches, ten at a time, read the whole folder for the actions that need every row of a
    // day.
    while (m_list.hasMore())
        fetchMailRows(MailFolderList::Batch * 10);
    // Group texts are updated once, after the last batch, instead of after each one.
    updateGroupTexts();
}

void MailInfoForm::refillList()
{
    // Only a list on show is read again: an account item chosen in the
    // tree shows none, nor does an encrypted box whose code was not given.
    if (!m_listShown)
        return;
    // Everything the user can see is noted first: how many rows were read, collapsed groups by
    // label, selected mail ids, the current mail or group, and the scroll value.
    int read = 0;
    QSet<QString> selected;
    QSet<QString> collapsed;
    QString currentMail;
    QString currentGroup;
    for (int g = 0; g < m_treeMail->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = m_treeMail->topLevelItem(g);
        read += group->childCount();
        if (!group->isExpanded())
            collapsed.insert(group->data(ColGroup, GroupLabelRole).toString());
    }
    for (QTreeWidgetItem *item : m_treeMail->selectedItems()) {
        if (item->data(ColGroup, IsMailRole).toBool())
            selected.insert(item->data(ColGroup, MailIdRole).toString());
    }
    if (QTreeWidgetItem *item = m_treeMail->currentItem()) {
        if (item->data(ColGroup, IsMailRole).toBool())
            currentMail = item->data(ColGroup, MailIdRole).toString();
        else
            currentGroup = item->data(ColGroup, GroupLabelRole).toString();
    }
    const int scroll = m_treeMail->verticalScrollBar()->value();

    // The rows come back as they were; the shown mail stays.
    const QScopedValueRollback quiet(m_quietCurrent, true);
    fillList(m_lastSortOrder);
    int have = 0;
    for (int g = 0; g < m_treeMail->topLevelItemCount(); ++g)
        have += m_treeMail->topLevelItem(g)->childCount();
    // Rows are read up to the earlier count, so the same mails exist again to be selected and
    // scrolled back to.
    if (have < read && m_list.hasMore()) {
        fetchMailRows(read - have);
        updateGroupTexts();
    }

    for (int g = 0; g < m_treeMail->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = m_treeMail->topLevelItem(g);
        const QString label = group->data(ColGroup, GroupLabelRole).toString();
        if (collapsed.contains(label))
            group->setExpanded(false);
        if (!currentGroup.isEmpty() && label == currentGroup)
            m_treeMail->setCurrentItem(group, 0, QItemSelectionModel::NoUpdate);
        for (int m = 0; m < group->childCount(); ++m) {
            QTreeWidgetItem *mail = group->child(m);
            const QString id = mail->data(ColGroup, MailIdRole).toString();
            if (id == currentMail)
                m_treeMail->setCurrentItem(mail, 0, QItemSelectionModel::NoUpdate);
            if (selected.contains(id))
                mail->setSelected(true);
        }
    }
    // The scroll value is set last, once the rows it refers to exist again.
    m_treeMail->verticalScrollBar()->setValue(scroll);
}

QSqlRecord MailInfoForm::recordOf(const QString &mailId) const
{
    // The record is read from the current account's database. Callers treat an empty record as "no
    // such mail".
    return MailFolderList::record(getUserAccountInfo::openAccountDatabase(m_currentAccount), mailId);
}

void MailInfoForm::showMail(QTreeWidgetItem *item)
{
    const QString mailId = item->data(ColGroup, MailIdRole).toString();
    // A locked inbox mail opens behind the security code, unless it is the
    // one shown already.
    if (m_currentFolder == MailRecordTable::Inbox && item->data(ColGroup, LockedRole).toBool()
        && m_currentRecord.value(QStringLiteral("mailid")).toString() != mailId
        && !lockFlow()->passLockedMailGate(m_currentAccount))
        return;
    QSqlRecord record = recordOf(mailId);
    if (record.isEmpty())
        return;
    // The mail on show stays as shown; any other sealed one is opened.
    if (m_currentRecord.value(QStringLiteral("mailid")).toString() == mailId
        && MailSealer::isSealed(m_currentAccount, mailId)) {
        for (const char *name : {"subject", "content", "quickreplycontent", "attachment"})
            record.setValue(QLatin1String(name), m_currentRecord.value(QLatin1String(name)));
    } else if (!lockFlow()->openSealed(m_currentAccount, &record)) {
        return;
    }
    // m_currentRecord changes only after every gate has passed. Callers compare its id with the
    // item's to learn whether the mail was shown.
    m_currentRecord = record;
    m_currentAttachment = record.value(QStringLiteral("attachment")).toString();
    // The last argument is true for the inbox and the encrypted box only.
    m_pane->showRecord(record, m_currentAccount,
                       m_currentFolder == MailRecordTable::Inbox || m_currentFolder == MailRecordTable::EncryptedBox);
    m_readMarks->markShown(item);
    // The timer is started only when idle, so a run of quick clicks ends in one check.
    if (!m_clickTimer.isActive())
        m_clickTimer.start();
}

bool MailInfoForm::eventFilter(QObject *watched, QEvent *event)
{
    // A press moves the current row before the click it starts is known;
    // the click decides what it shows.
    if (watched == m_treeMail->viewport()) {
        // A double click counts as a press too, so the current-row change it causes is left to the
        // click handlers.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            m_listPressed = true;
        else if (event->type() == QEvent::MouseButtonRelease)
            m_listPressed = false;
    }
    // The base result is returned, so the list still gets every event.
    return QWidget::eventFilter(watched, event);
}

void MailInfoForm::slotCurrentMailChanged(QTreeWidgetItem *item)
{
    // A click shows its mail itself (or toggles the lock); keys and other
    // moves of the current row show theirs here, so the pane and the
    // answers always follow the current row.
    if (m_quietCurrent || m_listPressed || !m_listShown)
        return;
    if (!item || !item->data(ColGroup, IsMailRole).toBool()) {
        m_currentRecord = QSqlRecord();
        m_pane->showEmpty();
        return;
    }
    // Moving onto the mail already shown does nothing.
    if (item->data(ColGroup, MailIdRole).toString() == m_currentRecord.value(QStringLiteral("mailid")).toString())
        return;
    showMail(item);
    // showMail() leaves m_currentRecord unchanged when a gate refuses, so a differing id means the
    // move did not show its mail.
    if (item->data(ColGroup, MailIdRole).toString() != m_currentRecord.value(QStringLiteral("mailid")).toString()) {
        // The gate refused: nothing of the previous mail stays to be answered.
        m_currentRecord = QSqlRecord();
        m_pane->showEmpty();
    }
}

void MailInfoForm::slotTreeWidgetMailInfoItemClicked(QTreeWidgetItem *item, int column)
{
    if (!item)
        return;
    // A click on a date group opens or closes it and never leaves it selected.
    if (!item->data(ColGroup, IsMailRole).toBool()) {
        item->setExpanded(!item->isExpanded());
        item->setSelected(false);
        return;
    }
    // On an encrypted mail, a click in the lock column toggles its lock and does not show it.
    if (column == ColLock && item->data(ColGroup, IsEncryptRole).toBool()) {
        const QSqlRecord record = recordOf(item->data(ColGroup, MailIdRole).toString());
        if (!record.isEmpty())
            lockFlow()->toggle(m_currentAccount, m_currentFolder, record);
        return;
    }
    showMail(item);
}

WriteMail *MailInfoForm::openCompose(int mode)
{
    const auto composeMode = WriteMail::ComposeMode(mode);
    // Only a new mail needs no shown mail. Reply, reply-all and forward need m_currentRecord, and
    // tell the user otherwise.
    if (composeMode != WriteMail::NewMail && m_currentRecord.isEmpty()) {
        showNotice("msg_content_selectRecord", "msgContentSelectRecord", 2);
        return nullptr;
    }
    const QSqlRecord record = composeMode == WriteMail::NewMail ? QSqlRecord() : m_currentRecord;
    QString account = m_currentAccount;
    // With no account on show, the first listed one is used. With none listed the account is
    // empty.
    if (account.isEmpty())
        account = getUserAccountInfo().loadAccountList().value(0);
    auto *window = new WriteMail(record, composeMode, account);
    // Deleting from the writer reloads the folder that is current in the tree now, through the
    // click handler.
    connect(window, &WriteMail::signalDeleteCurrentRecord, this, [this] {
        if (QTreeWidgetItem *folder = m_treeBox->currentItem())
            slotTreeWidgetMailFormBoxInfoItemClicked(folder, 0);
    });
    window->show();
    return window;
}

void MailInfoForm::slotTreeWidgetMailInfoItemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (!item || !item->data(ColGroup, IsMailRole).toBool()) {
        qCDebug(lcBrowse) << "TreeWidget--DoubleClicked--";
        return;
    }
    // Double click goes through the same gates as a click, and stops if nothing came to be shown.
    showMail(item);
    if (m_currentRecord.isEmpty())
        return;
    // A draft opens in the writer for editing instead of in a view window.
    if (m_currentFolder == MailRecordTable::Drafts) {
        openCompose(WriteMail::EditDraft);
        return;
    }
    m_viewMail = new ViewMail(m_currentRecord, m_currentAccount);
    // The window's Delete is about its own mail, whatever the list selects now.
    connect(m_viewMail, &ViewMail::signalDeleteCurrentRecord, this,
            [this, account = m_currentAccount, record = m_currentRecord] { deleteMailOf(account, record); });
    // The window's lock acts on its own mail, account and folder.
    connect(m_viewMail->pane(), &detailedMailInfo::signalChangeMailLockStateFromView, this,
            [this, account = m_currentAccount, folder = m_currentFolder](const QSqlRecord &record) {
                lockFlow()->toggle(account, folder, record, record);
            });
    connect(this, &MailInfoForm::signalChangeMailLockStateFromMailInfo, m_viewMail->pane(),
            &detailedMailInfo::slotChangeMailLockState);
    // The window stored its answer; the pane follows when it shows that mail.
    const QString mailId = m_currentRecord.value(QStringLiteral("mailid")).toString();
    const QString account = m_currentAccount;
    connect(m_viewMail->pane(), &detailedMailInfo::signalNotifyDisplayQuickReplySentForm, this,
            [this, mailId, account](const QString &key) {
                // The pane takes the window's stored reply only while it still shows that
                // account's mail with the same id.
                if (m_currentAccount == account && m_currentRecord.value(QStringLiteral("mailid")).toString() == mailId)
                    slotDisplayQuickReplySentFormFromView(key);
            });
    m_viewMail->show();
}

void MailInfoForm::slotDisplayQuickReplySentFormFromView(const QString &key)
{
    // The record keeps the reply, so the pane and later actions see it without reading the
    // database again.
    m_currentRecord.setValue(QStringLiteral("quickreplycontent"), key);
    m_pane->showQuickReplySent(key);
}

void MailInfoForm::slotClickTimerTimeout()
{
    m_clickTimer.stop();
    // Only a shown mail whose attachment names contain ".tervalin" gets the notice when the timer
    // ends.
    if (m_currentAttachment.contains(QLatin1String(".tervalin")))
        showNotice("msg_content_encryptMail", "msgContentEncryptMail", 0);
}

// ---- delete --------------------------------------------------------------

void MailInfoForm::slotToolButtonDeleteClicked()
{
    const QList<QTreeWidgetItem *> selected = m_treeMail->selectedItems();
    if (selected.isEmpty()) {
        showNotice("msg_content_selectRecord", "msgContentSelectRecord", 2);
        return;
    }
    QStringList ids;
    for (QTreeWidgetItem *item : selected) {
        // Selected date groups are skipped. A selection of groups only gives no ids, and
        // deleteMails() then does nothing.
        if (item->data(ColGroup, IsMailRole).toBool())
            ids << item->data(ColGroup, MailIdRole).toString();
    }
    deleteMails(ids);
}

void MailInfoForm::deleteMails(QStringList ids)
{
    // Duplicates are removed, so each id is passed once.
    ids.removeDuplicates();
    if (ids.isEmpty())
        return;
    // Mail already in the Deleted folder goes for good, so the user is asked first. Any answer but
    // 1 keeps it.
    if (m_currentFolder == MailRecordTable::Deleted) {
        auto *box = new MsgBox(Language::pair("msg_title_confirm", "msgTitleConfirm"),
                               Language::pair("msg_content_deletePermanent", "msgContentDeletePermanent"), 1, false, false,
                               this);
        if (box->exec() != 1)
            return;
    }
    // The open list read is closed before the rows it reads are removed.
    finishListQuery();
    MailFolderList::remove(getUserAccountInfo::openAccountDatabase(m_currentAccount), m_currentFolder, ids);
    // If the shown mail was one of those removed, it no longer counts as shown.
    if (ids.contains(m_currentRecord.value(QStringLiteral("mailid")).toString()))
        m_currentRecord = QSqlRecord();
    // The folder is opened again from the start, then its first mail is shown.
    openFolder(m_treeBox->indexOfTopLevelItem(m_currentAccountItem), m_currentFolder);
    showFirstMail();
}

void MailInfoForm::deleteMailOf(const QString &account, const QSqlRecord &record)
{
    const QString mailId = record.value(QStringLiteral("mailid")).toString();
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(account);
    // Its folder now, not when the window opened: it may have moved since.
    const QSqlRecord stored = MailFolderList::record(db, mailId);
    // An empty id, or a mail no longer stored, gives nothing to delete.
    if (mailId.isEmpty() || stored.isEmpty())
        return;
    const int folder = stored.value(QStringLiteral("boxtype")).toInt();
    if (folder == MailRecordTable::Deleted) {
        auto *box = new MsgBox(Language::pair("msg_title_confirm", "msgTitleConfirm"),
                               Language::pair("msg_content_deletePermanent", "msgContentDeletePermanent"), 1, false, false,
                               this);
        if (box->exec() != 1)
            return;
    }
    // Only the account on show has a list read open to close.
    if (account == m_currentAccount)
        finishListQuery();
    MailFolderList::remove(db, folder, {mailId});
    // Another account, or no list on show, needs no redraw here.
    if (account != m_currentAccount || !m_listShown)
        return;
    const bool wasShown = m_currentRecord.value(QStringLiteral("mailid")).toString() == mailId;
    if (wasShown)
        m_currentRecord = QSqlRecord();
    // The list is read again in place. Only when the deleted mail was the one shown does the first
    // mail take its place.
    refillList();
    if (wasShown)
        showFirstMail();
}

void MailInfoForm::showFirstMail()
{
    QTreeWidgetItem *group = m_treeMail->topLevelItemCount() > 0 ? m_treeMail->topLevelItem(0) : nullptr;
    QTreeWidgetItem *first = group ? group->child(0) : nullptr;
    // A locked inbox mail is shown only when the user asks for it: nothing
    // the user did here asked for the security code.
    const bool behindCode = first && m_currentFolder == MailRecordTable::Inbox
        && first->data(ColGroup, LockedRole).toBool()
        && first->data(ColGroup, MailIdRole).toString() != m_currentRecord.value(QStringLiteral("mailid")).toString();
    // With no rows, or a locked inbox mail first, the pane is emptied and nothing is answered.
    if (!first || behindCode) {
        m_currentRecord = QSqlRecord();
        m_pane->showEmpty();
        return;
    }
    m_treeMail->clearSelection();
    {
        // Quiet, so setting the current row does not show the mail through
        // slotCurrentMailChanged() before the explicit showMail() below.
        const QScopedValueRollback quiet(m_quietCurrent, true);
        m_treeMail->setCurrentItem(first);
    }
    showMail(first);
}

void MailInfoForm::slotDeleteAllMailInGroup()
{
    QTreeWidgetItem *group = m_treeMail->currentItem();
    if (!group || group->parent())
        return;
    QStringList ids;
    const std::optional<QList<MailListRow>> rows = groupRows(group);
    // The day's full list of rows, when available, includes mails not yet read into the list.
    if (rows) {
        for (const MailListRow &row : *rows)
            ids << row.mailId;
    }
    m_treeMail->clearSelection();
    for (int i = 0; i < group->childCount(); ++i) {
        group->child(i)->setSelected(true);
        // Otherwise groupRows() has already read the whole folder, so the group's children are
        // complete and their ids are used.
        if (!rows)
            ids << group->child(i)->data(ColGroup, MailIdRole).toString();
    }
    deleteMails(ids);
}

std::optional<QList<MailListRow>> MailInfoForm::groupRows(QTreeWidgetItem *group)
{
    const QDate day = MailListRules::parseDate(group->data(ColGroup, GroupDateRole).toString());
    std::optional<QList<MailListRow>> rows = m_list.groupRows(day);
    // Read everything, so the caller's fallback to the group's children sees every row of that
    // day.
    if (!rows)
        fetchAllMailRows();
    return rows;
}

void MailInfoForm::slotExpandCollapse()
{
    QTreeWidgetItem *item = m_treeMail->currentItem();
    // Only a date group has children; a mail row does nothing here.
    if (item && item->childCount() > 0)
        item->setExpanded(!item->isExpanded());
}

void MailInfoForm::slotExpandCollapseAll()
{
    bool anyExpanded = false;
    for (int i = 0; i < m_treeMail->topLevelItemCount(); ++i)
        anyExpanded |= m_treeMail->topLevelItem(i)->isExpanded();
    // If any group is open, all close; only when every group is closed do all open.
    for (int i = 0; i < m_treeMail->topLevelItemCount(); ++i)
        m_treeMail->topLevelItem(i)->setExpanded(!anyExpanded);
}

// ---- search --------------------------------------------------------------

void MailInfoForm::slotLineEditSearchMailTextChanged(const QString &)
{
    // The pane is emptied before the list changes under it.
    m_pane->showEmpty();
    fillList(Qt::DescendingOrder);
}

void MailInfoForm::slotExtendedSearchChanged()
{
    if (!m_lineEditSearchMail->text().isEmpty()) {
        // The quick field is emptied with its signal blocked, so only one refill runs.
        const QSignalBlocker blocker(m_lineEditSearchMail);
        m_lineEditSearchMail->clear();
    }
    fillList(Qt::DescendingOrder);
}

void MailInfoForm::slotPushButtonSearchExtendClicked()
{
    // A second click closes the drop-down and puts back the closed-arrow image.
    if (m_widgetSearchExtend->isVisible()) {
        m_widgetSearchExtend->hide();
        m_buttonSearchExtend->setStyleSheet(QStringLiteral("border-image:url(Skin/tervalin_drop01.png);background-color:white;"));
        return;
    }
    const QPoint below = m_lineEditSearchMail->mapTo(this, QPoint(0, m_lineEditSearchMail->height() + 2));
    m_widgetSearchExtend->move(below);
    // As large as its labels and fields need in the active language, and
    // at least as wide as the search field it drops from.
    m_widgetSearchExtend->ensurePolished();
    // The panel is at least 262 by 118, at least as wide as the search box, and larger if its
    // localized contents need it.
    m_widgetSearchExtend->resize(m_widgetSearchExtend->sizeHint().expandedTo(
        QSize(qMax(262, m_lineEditSearchMail->width()), 118)));
    m_widgetSearchExtend->raise();
    m_widgetSearchExtend->show();
    m_buttonSearchExtend->setStyleSheet(QStringLiteral("border-image:url(Skin/tervalin_drop02.png);background-color:white;"));
}

void MailInfoForm::slotLineEditCustomContextMenuRequested(const QPoint &)
{
    // The field is picked by the emitting object's name. An unknown or missing sender falls back
    // to the quick search field.
    const QString name = sender() ? sender()->objectName() : QString();
    QLineEdit *edit = m_lineEditSearchMail;
    if (name == QLatin1String("lineEditSender"))
        edit = m_lineEditSender;
    else if (name == QLatin1String("lineEditReceiver"))
        edit = m_lineEditReceiver;
    else if (name == QLatin1String("lineEditSubject"))
        edit = m_lineEditSubject;
    else if (name == QLatin1String("lineEditBody"))
        edit = m_lineEditBody;
    LineEditMenu::showLineEditMenu(edit);
}

// ---- menus ---------------------------------------------------------------

void MailInfoForm::slotTreeWidgetMailInfoCustomContextMenuRequested(const QPoint &pos)
{
    QTreeWidgetItem *item = m_treeMail->itemAt(pos);
    if (!item)
        return;
    if (item->data(ColGroup, IsMailRole).toBool()) {
        QMenu *menu = newMenu(this, 160, 247);
        QAction *lock = menu->addAction(Language::pair("mailTableView_action_encrypt", "mailTableViewActionEncrypt"), this,
                                        &MailInfoForm::slotActionEncryptSingle);
        QAction *unlock = menu->addAction(Language::pair("mailTableView_action_decrypt", "mailTableViewActionDecrypt"),
                                          this, &MailInfoForm::slotActionDecryptSingle);
        // Lock is offered only in the inbox, and unlock in the inbox or the encrypted box.
        lock->setEnabled(m_currentFolder == MailRecordTable::Inbox);
        unlock->setEnabled(m_currentFolder == MailRecordTable::Inbox || m_currentFolder == MailRecordTable::EncryptedBox);
        menu->addSeparator();
        MailShortcuts::showKeys(menu->addAction(Language::pair("mailTableView_action_reply", "mailTableViewActionReply"),
                                                this, [this] { openCompose(WriteMail::Reply); }),
                                MailShortcuts::Reply);
        MailShortcuts::showKeys(
            menu->addAction(Language::pair("mailTableView_action_replyAll", "mailTableViewActionReplyAll"), this,
                            [this] { openCompose(WriteMail::ReplyAll); }),
            MailShortcuts::ReplyAll);
        MailShortcuts::showKeys(
            menu->addAction(Language::pair("mailTableView_action_forward", "mailTableViewActionForward"), this,
                            [this] { openCompose(WriteMail::Forward); }),
            MailShortcuts::Forward);
        MailShortcuts::showKeys(menu->addAction(Language::pair("mailTableView_action_delete", "mailTableViewActionDelete"),
                                                this, &MailInfoForm::slotToolButtonDeleteClicked),
                                MailShortcuts::Delete);
        // Read marks: the view's own actions, keys and all.
        menu->addSeparator();
        menu->addAction(m_shortcuts->action(MailShortcuts::MarkRead));
        menu->addAction(m_shortcuts->action(MailShortcuts::MarkUnread));
        menu->addSeparator();
        menu->addAction(m_shortcuts->action(MailShortcuts::Print));
        menu->addAction(m_shortcuts->action(MailShortcuts::SaveAsPdf));
        // These two add rows and grow the fixed-size menu by their own height.
        addOriginalActions(menu, item);
        addTransferActions(menu, item);
        MailShortcuts::fitMenu(menu);
        // exec() blocks until an action runs or the menu is dismissed, so the menu can be deleted
        // right after.
        menu->exec(QCursor::pos());
        delete menu;
        return;
    }
    // Group actions read the tree's current item, so the group under the pointer becomes current
    // first.
    m_treeMail->setCurrentItem(item);
    QMenu *menu = newMenu(this, 160, 207);
    menu->addAction(Language::pair("mailTreeWidget_action_ExpandCollapsesAll", "mailTreeWidgetActionExpandCollapsesAll"),
                    this, &MailInfoForm::slotExpandCollapseAll);
    menu->addAction(Language::pair("mailTreeWidget_action_ExpandCollapses", "mailTreeWidgetActionExpandCollapses"), this,
                    &MailInfoForm::slotExpandCollapse);
    menu->addAction(Language::pair("mailTreeWidget_action_deleteAllMailInGroup", "mailTableViewActionDeleteAllMailInGroup"),
                    this, &MailInfoForm::slotDeleteAllMailInGroup);
    menu->addSeparator();
    menu->addAction(Language::pair("mailTreeWidget_action_encryptAll", "mailTreeWidgetActionEncryptAll"), this,
                    &MailInfoForm::slotActionEncryptAll)
        ->setEnabled(m_currentFolder == MailRecordTable::Inbox);
    menu->addAction(Language::pair("mailTreeWidget_action_decryptAll", "mailTableViewActionDecryptAll"), this,
                    &MailInfoForm::slotActionDecryptAll)
        ->setEnabled(m_currentFolder == MailRecordTable::Inbox || m_currentFolder == MailRecordTable::EncryptedBox);
    menu->exec(QCursor::pos());
    delete menu;
}

void MailInfoForm::addOriginalActions(QMenu *menu, QTreeWidgetItem *item)
{
    const QString mailId = item->data(ColGroup, MailIdRole).toString();
    menu->addSeparator();
    menu->addAction(Language::pair("mailTableView_action_viewSource", "mailTableViewActionViewSource"), this,
                    [this, mailId] { viewSource(mailId); });
    menu->addAction(Language::pair("mailTableView_action_saveEml", "mailTableViewActionSaveEml"), this, [this, mailId] {
        // originalOf() runs first, so a locked mail or one without stored original bytes stops
        // before any dialog appears.
        if (!originalOf(mailId))
            return;
        const QSqlRecord row =
            MailFolderList::record(getUserAccountInfo::openAccountDatabase(m_currentAccount), mailId);
        const QString name = emlFileName(row.value(QStringLiteral("subject")).toString(), mailId);
        const QString path = QFileDialog::getSaveFileName(
            this, Language::pair("mailTableView_action_saveEml", "mailTableViewActionSaveEml"), name,
            QStringLiteral("*.eml"));
        // A cancelled dialog gives an empty path and no notice. Only a failed save tells the user.
        if (!path.isEmpty() && !saveOriginal(mailId, path))
            showNotice("msg_content_saveEmlFailed", "msgContentSaveEmlFailed", 0);
    });
    // Two more rows and a separator in a menu of fixed size.
    menu->setFixedHeight(menu->height() + 2 * 38 + 11);
}

bool MailInfoForm::lockedOutsideOpenBox(const QSqlRecord &row)
{
    // A locked mail's bytes tell what the lock hides: they leave (source,
    // .eml, export, drag) only from the encrypted box behind its gate.
    const QString lock = row.value(QStringLiteral("islock")).toString().trimmed().toLower();
    const bool locked = lock == QLatin1String("1") || lock == QLatin1String("true");
    // An unlocked mail may always leave. A locked one only while the encrypted box is on show and
    // has been opened.
    if (!locked || (m_currentFolder == MailRecordTable::EncryptedBox && m_encryptedBoxOpen))
        return false;
    showNotice("msg_content_originalLocked", "msgContentOriginalLocked", 0);
    return true;
}

std::optional<QByteArray> MailInfoForm::originalOf(const QString &mailId)
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(m_currentAccount);
    const QSqlRecord row = MailFolderList::record(db, mailId);
    // An unknown id gives nothing and no notice.
    if (row.isEmpty())
        return std::nullopt;
    if (lockedOutsideOpenBox(row))
        return std::nullopt;
    std::optional<QByteArray> bytes = MailOriginalStore::get(db, mailId);
    // A mail stored without its original bytes tells the user here; callers just stop.
    if (!bytes)
        showNotice("msg_content_noOriginal", "msgContentNoOriginal", 0);
    return bytes;
}

MailSourceView *MailInfoForm::viewSource(const QString &mailId)
{
    const std::optional<QByteArray> bytes = originalOf(mailId);
    // The same locks as for saving hold here: a refused mail opens no view.
    if (!bytes)
        return nullptr;
    const QSqlRecord row = MailFolderList::record(getUserAccountInfo::openAccountDatabase(m_currentAccount), mailId);
    auto *view = new MailSourceView(*bytes, row.value(QStringLiteral("subject")).toString(), this);
    view->show();
    return view;
}

bool MailInfoForm::saveOriginal(const QString &mailId, const QString &path)
{
    const std::optional<QByteArray> bytes = originalOf(mailId);
    if (!bytes)
        return false;
    QSaveFile file(path);
    // Goes through a temporary file: a short write or a failed commit returns false and leaves no
    // partial file at the path.
    return file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size() && file.commit();
}

void MailInfoForm::slotTreeWidgetBoxInfoCustomContextMenuRequested(const QPoint &pos)
{
    QTreeWidgetItem *item = m_treeBox->itemAt(pos);
    // A folder row gets the import and export menu.
    if (item && item->parent()) {
        showFolderMenu(item);
        return;
    }
    // Only a named account row gets the receive and settings menu.
    if (!item || item->parent() || item->text(0).isEmpty())
        return;
    QMenu *menu = newMenu(this, 160, 86);
    menu->addAction(Language::pair("mail_action_receiveMail", "mailActionReceiveMail"), this,
                    &MailInfoForm::slotToolButtonReceiveClicked);
    menu->addSeparator();
    // The account's row number is taken now, so the settings open on the account clicked.
    const int row = m_treeBox->indexOfTopLevelItem(item);
    menu->addAction(Language::pair("mail_action_accountSet", "mailActionAccountSet"), this,
                    [this, row] { openSystemSetting(SystemSetting::AccountPage, row, SystemSetting::IdentityPage); });
    menu->exec(QCursor::pos());
    delete menu;
}

void MailInfoForm::slotPushButtonMenuExternClicked()
{
    QMenu *menu = newMenu(this, 160, 342);
    MailShortcuts::showKeys(menu->addAction(Language::pair("mail_action_write", "mailActionWrite"), this,
                                            [this] { openCompose(WriteMail::NewMail); }),
                            MailShortcuts::Write);
    MailShortcuts::showKeys(menu->addAction(Language::pair("mail_action_receive", "mailActionReceive"), this,
                                            &MailInfoForm::slotToolButtonReceiveClicked),
                            MailShortcuts::Receive);
    menu->addAction(m_shortcuts->action(MailShortcuts::Find));
    menu->addSeparator();
    QMenu *languages = menu->addMenu(Language::pair("mail_action_changeLanguage", "mailActionChangeLanguage"));
    languages->setStyleSheet(QString::fromLatin1(MenuStyle));
    const QString active = m_languageSettings.value(QString::fromLatin1(Language::ActiveLangKey)).toString();
    const std::pair<const char *, std::pair<const char *, const char *>> codes[] = {
        {"EN", {"mail_action_languageSubMenuEN", "mailActionLanguageSubMenuEN"}},
        {"CH", {"mail_action_languageSubMenuCH", "mailActionLanguageSubMenuCH"}},
        {"TC", {"mail_action_languageSubMenuTC", "mailActionLanguageSubMenuTC"}}};
    for (const auto &[code, text] : codes) {
        const QString suffix = QString::fromLatin1(code);
        QAction *action = languages->addAction(Language::pair(text.first, text.second), this,
                                               [this, suffix] { slotLanguageRequested(suffix); });
        // The active language gets the check mark, found by its code within the active setting.
        if (active.contains(suffix))
            action->setIcon(QIcon(QStringLiteral("Skin/tervalin_tck_gouxuan.png")));
    }
    menu->addSeparator();
    menu->addAction(Language::pair("mail_action_manage", "mailActionManage"), this, [this] {
        openSystemSetting(SystemSetting::AccountPage, m_treeBox->indexOfTopLevelItem(m_currentAccountItem),
                          SystemSetting::IdentityPage);
    });
    menu->addAction(Language::pair("mail_action_setting", "mailActionSetting"), this, &MailInfoForm::slotOpenSystemSetting);
    menu->addSeparator();
    menu->addAction(Language::pair("mail_action_help", "mailActionHelp"), this,
                    [] { QDesktopServices::openUrl(HelpPage::url()); });
    menu->addAction(Language::pair("mail_action_about", "mailActionAbout"), this, [] {
        auto *about = new About;
        about->setAttribute(Qt::WA_DeleteOnClose);
        about->show();
    });
    menu->addSeparator();
    menu->addAction(Language::pair("mail_action_quit", "mailActionQuit"), this, &MailInfoForm::signalQuitProgram);
    MailShortcuts::fitMenu(menu);
    // The menu opens just below the menu button.
    menu->exec(m_buttonMenu->mapToGlobal(QPoint(0, m_buttonMenu->height())));
    delete menu;
}

void MailInfoForm::slotLanguageRequested(const QString &suffix)
{
    // The settings file is read again first, so a change made elsewhere is seen.
    m_languageSettings.sync();
    const QString pending = Language::languageRequest(suffix, m_languageSettings);
    // An empty answer means nothing is pending and no notice is shown. Otherwise the user is told
    // and the request kept.
    if (pending.isEmpty())
        return;
    showNotice("msg_content_languageChangeSuccess", "msgContentLanguageChangeSuccess", 2);
    m_pendingLanguage = pending;
}

void MailInfoForm::slotMailInfoFormMaximized(bool restored)
{
    // The button's two images follow the window state, chosen by name through the %1 placeholder.
    const QString picture = restored ? QStringLiteral("magnify") : QStringLiteral("maximum");
    m_buttonMaximize->setStyleSheet(QStringLiteral("QPushButton{border-image:url(Skin/tervalin_%101.png);}"
                                                   "QPushButton:hover,QPushButton:pressed{border-image:url(Skin/tervalin_%102.png);}")
                                        .arg(picture));
}

void MailInfoForm::slotPushButtonAddAccountClicked()
{
    loginDlg dialog(this);
    // Only an accepted login rebuilds the tree as "one added", which opens the new account's
    // inbox.
    if (dialog.exec() == 1) {
        Q_EMIT signalUpdateContactFormUserAccountList();
        slotUpdateTreeWidgetMailFormBoxNoSignal(1);
    }
}

// ---- retrieval -----------------------------------------------------------

void MailInfoForm::slotToolButtonReceiveClicked()
{
    // A manual receive of the account on show always shows its progress.
    if (!m_currentAccount.isEmpty())
        startRetrieval(m_currentAccount, true);
}

void MailInfoForm::slotGetDataFromServer(const QString &account)
{
    bool showProgress = false;
    // Only the first round after start-up, or after an account was just added, shows progress. The
    // flags are cleared, so later periodic rounds run quietly.
    if (m_firstStart) {
        showProgress = true;
        m_firstStart = false;
    } else if (m_accountJustAdded) {
        showProgress = true;
        m_accountJustAdded = false;
    }
    startRetrieval(account, showProgress);
}

MailLockFlow *MailInfoForm::lockFlow()
{
    // The service's settings as they are now: a request goes where the
    // settings point when it is made.
    m_lockFlow->setEnvironment(ClientEnvironment::fromConfig());
    return m_lockFlow;
}

void MailInfoForm::startRetrieval(const QString &account, bool showProgress)
{
    // A watched IMAP account: its watch does the round, not a second sync
    // beside it.
    if (m_push && m_push->isWatching(account)) {
        m_push->refresh(account);
        return;
    }
    // One run per account at a time: a trigger firing during a long run
    // would only fetch the same messages again.
    for (ReceiveRun *run : findChildren<ReceiveRun *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (run->address() == account && run->isRunning())
            return;
    }
    auto *run = new ReceiveRun(account, ClientEnvironment::fromConfig(), this);
    // m_run is the latest run started; the destructor deletes it explicitly.
    m_run = run;
    // Progress is shown only once a total of at least 1 is known. The dialog is created at the
    // first such report and kept on the run as a property, so each run has its own.
    connect(run, &ReceiveRun::progress, this, [this, run, showProgress, done = 0](int handled, int total) mutable {
        if (total < 1)
            return;
        if (showProgress && !run->property("dialog").value<QObject *>()) {
            auto *dialog = new progressDialog(total, run->address());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &progressDialog::signalCancelProgressBarManual, run, &ReceiveRun::cancel);
            run->setProperty("dialog", QVariant::fromValue<QObject *>(dialog));
            m_progress = dialog;
            dialog->show();
        }
        auto *dialog = qobject_cast<progressDialog *>(run->property("dialog").value<QObject *>());
        if (!dialog)
            return;
        if (dialog->total() != total)
            dialog->slotUpdateTotalNum(total);
        // done remembers the steps shown so far. If handled jumps from 2 to 5, three steps are
        // added, and never past the total.
        for (; done < handled && done < total; ++done)
            dialog->slotUpdateByOneStep();
    });
    connect(run, &ReceiveRun::finished, this, [this, run](int, int stored, const OperationResult &result) {
        retrievalFinished(run, stored, result);
    });
    const OperationResult started = run->start();
    // A run that could not start is logged and deleted. No finished handler runs for it here.
    if (!started) {
        qCDebug(lcBrowse) << "receive" << account << "did not start:" << started.message;
        run->deleteLater();
    }
}

void MailInfoForm::retrievalFinished(ReceiveRun *run, int storedCount, const OperationResult &result)
{
    const QString account = run->address();
    if (!result)
        qCDebug(lcBrowse) << "receive" << account << "ended:" << result.message;
    // The run's own progress dialog, if one was created, closes with the round.
    if (QObject *dialog = run->property("dialog").value<QObject *>())
        static_cast<QWidget *>(dialog)->close();
    // A full disk and an over-size mail need the user; other failures (a
    // server down at every periodic trigger) stay in the log. The same
    // over-size mail is told once a session, not at every trigger.
    const bool storageFailed = result.code == OperationResult::StorageFailed;
    // Storage failures are told every time. An over-size mail is told once per session, keyed by
    // the result message.
    if (storageFailed || (result.code == OperationResult::TooLarge && !m_toldTooLarge.contains(result.message))) {
        if (!storageFailed)
            m_toldTooLarge.insert(result.message);
        const QString text = storageFailed
            ? Language::pair("msg_content_receiveStorageFailed", "msgContentReceiveStorageFailed").arg(account)
            : Language::pair("msg_content_receiveTooLarge", "msgContentReceiveTooLarge").arg(account);
        (new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"), text, 2, true))->show();
    }
    // The new-mail notice needs stored mail, an account still listed, the notice setting on, and a
    // worker to name the last stored mail.
    if (storedCount > 0 && getUserAccountInfo().loadAccountList().contains(account)
        && ConfigSettings::flag(ConfigSettings::NewMessageTipKey) && run->worker()) {
        const QString mailId = run->worker()->lastStoredRecord().mailid;
        const QSqlRecord record = MailFolderList::record(getUserAccountInfo::openAccountDatabase(account), mailId);
        if (!record.isEmpty())
            m_newMailNotice->announce(record, account, storedCount);
    }
    run->deleteLater();
    QTreeWidgetItem *current = m_treeBox->currentItem();
    // The inbox counts as open when the current tree item is folder 0 of an account, or is the
    // top-level row at index 0.
    const bool inboxOpen = current && ((current->parent() && current->parent()->indexOfChild(current) == 0)
                                       || (!current->parent() && m_treeBox->indexOfTopLevelItem(current) == 0));
    if (inboxOpen && m_currentAccountItem && storedCount > 0 && account == m_currentAccount) {
        // An open inbox keeps what the user was doing in it (search,
        // selection, the mail in the pane); new mail joins the list.
        if (current->parent() && m_currentFolder == MailRecordTable::Inbox)
            refillList();
        else
            openFolder(m_treeBox->indexOfTopLevelItem(m_currentAccountItem), MailRecordTable::Inbox);
    }
    Q_EMIT signalRetrievalFinished(account, storedCount);
    // Every round ends with a new look at the service's locks for that account.
    lockFlow()->followService(account);
}

void MailInfoForm::pushedMailStored(const QString &account, int storedCount, const QString &mailId)
{
    // Mail pushed for an account that has since been removed is ignored.
    if (!getUserAccountInfo().loadAccountList().contains(account))
        return;
    if (ConfigSettings::flag(ConfigSettings::NewMessageTipKey)) {
        const QSqlRecord record = MailFolderList::record(getUserAccountInfo::openAccountDatabase(account), mailId);
        if (!record.isEmpty())
            m_newMailNotice->announce(record, account, storedCount);
    }
    QTreeWidgetItem *current = m_treeBox->currentItem();
    const bool inboxOpen = current && ((current->parent() && current->parent()->indexOfChild(current) == 0)
                                       || (!current->parent() && m_treeBox->indexOfTopLevelItem(current) == 0));
    // Same inbox rule as after a retrieval round, but any push counts, whatever its stored count.
    if (inboxOpen && m_currentAccountItem && account == m_currentAccount) {
        if (current->parent() && m_currentFolder == MailRecordTable::Inbox)
            refillList();
        else
            openFolder(m_treeBox->indexOfTopLevelItem(m_currentAccountItem), MailRecordTable::Inbox);
    }
    Q_EMIT signalRetrievalFinished(account, storedCount);
}

// ---- locks ---------------------------------------------------------------

void MailInfoForm::showLockState(QTreeWidgetItem *item, bool locked)
{
    item->setData(ColGroup, LockedRole, locked);
    QString icon = QStringLiteral("Skin/tervalin_suo_normal.png");
    // A locked mail shows a lock picture chosen by its sender's nickname through portraitNumber().
    // An unlocked encrypted mail shows the open lock, and any other mail the plain one.
    if (locked)
        icon = QStringLiteral("Skin/lock/pc_suo%1.png")
                   .arg(ReadingPaneRules::portraitNumber(item->data(ColGroup, SenderNickRole).toString()));
    else if (item->data(ColGroup, IsEncryptRole).toBool())
        icon = QStringLiteral("Skin/tervalin_suo_decrypt.png");
    item->setIcon(ColLock, cachedIcon(icon));
}

QStringList MailInfoForm::selectedLockKeys(bool locked) const
{
    QStringList keys;
    QSet<QString> seen;
    for (QTreeWidgetItem *item : m_treeMail->selectedItems()) {
        // Only encrypted mail rows in the asked state with a non-empty key count. Each key is
        // returned once, in selection order, even when several rows share it.
        if (!item->data(ColGroup, IsMailRole).toBool() || !item->data(ColGroup, IsEncryptRole).toBool()
            || item->data(ColGroup, LockedRole).toBool() != locked)
            continue;
        const QString key = item->data(ColGroup, LockKeyRole).toString();
        if (!key.isEmpty() && !seen.contains(key)) {
            seen.insert(key);
            keys << key;
        }
    }
    return keys;
}

bool MailInfoForm::ensureEnrolled(const QString &account)
{
    const bool wasEnrolled = lockFlow()->isEnrolled(account);
    // Enrolment may prompt, and a refusal stops the caller.
    if (!ServiceEnrollGate::ensureEnrolled(account, this))
        return false;
    // A device enrolled just now learns whether another one set a code.
    if (!wasEnrolled)
        lockFlow()->followService(account);
    return true;
}

bool MailInfoForm::askToSetCode(const QString &account)
{
    auto *setting = new SecurityCodeSetting(account, this);
    // Modal: returns whether the user set a code.
    return setting->exec() == QDialog::Accepted;
}

bool MailInfoForm::askForCode(const QString &account)
{
    auto *input = new SecurityCodeInput(account, this);
    // Both the dialog's forget signal and its forget button lead to the reset paths of this form.
    connect(input, &SecurityCodeInput::signalEnterSystemSettingSecurityForget, this,
            &MailInfoForm::slotEnterSystemSettingSecurityForget);
    connect(input->forgetButton(), &QPushButton::clicked, this, &MailInfoForm::slotShowSecurityCodeForgetForm);
    return input->exec() == QDialog::Accepted;
}

void MailInfoForm::tellNoAttemptsLeft(const QString &, bool offerReset)
{
    auto *box = new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"),
                           Language::pair("msg_content_retrievePassword", "msgContentRetrievePassword"), 0, true,
                           offerReset);
    // Only when a reset is offered does the box's settings request open the security page.
    if (offerReset)
        connect(box, &MsgBox::signalOpenSecuritySettings, this, &MailInfoForm::slotEnterSystemSettingSecurityForget);
    box->show();
}

void MailInfoForm::slotActionEncryptSingle()
{
    // The lock action works on the selection, using only rows now unlocked.
    lockFlow()->lock(m_currentAccount, m_currentFolder, selectedLockKeys(false));
}

void MailInfoForm::slotActionDecryptSingle()
{
    lockFlow()->unlock(m_currentAccount, m_currentFolder, selectedLockKeys(true));
}

QStringList MailInfoForm::selectGroup(bool locked)
{
    QTreeWidgetItem *group = m_treeMail->currentItem();
    // Works only on a date group as the current item; a mail row gives no keys.
    if (!group || group->parent())
        return {};
    QStringList keys;
    QSet<QString> seen;
    const std::optional<QList<MailListRow>> rows = groupRows(group);
    if (rows) {
        for (const MailListRow &row : *rows) {
            // Each lock key in the asked state is taken once from every row of the day, including
            // rows not read into the list.
            if (!row.lockKey.isEmpty() && row.locked == locked && !seen.contains(row.lockKey)) {
                seen.insert(row.lockKey);
                keys << row.lockKey;
            }
        }
    }
    m_treeMail->clearSelection();
    // The group's rows are selected before the fallback below, which reads keys from the
    // selection.
    for (int i = 0; i < group->childCount(); ++i)
        group->child(i)->setSelected(true);
    return rows ? keys : selectedLockKeys(locked);
}

void MailInfoForm::slotActionEncryptAll()
{
    lockFlow()->lock(m_currentAccount, m_currentFolder, selectGroup(false));
}

void MailInfoForm::slotActionDecryptAll()
{
    lockFlow()->unlock(m_currentAccount, m_currentFolder, selectGroup(true));
}

void MailInfoForm::slotChangeMailLockStateFromView(const QSqlRecord &record)
{
    // A window that did not say whose mail it shows: the current account's.
    lockFlow()->toggle(m_currentAccount, m_currentFolder, record, record);
}

void MailInfoForm::lockSettled(const MailLockFlow::Outcome &pending)
{
    const bool lock = pending.locked;
    const QStringList &keys = pending.keys;
    // The list shows the answer only while it shows what was asked about.
    const bool onShow = pending.account == m_currentAccount;
    // A refusal may still follow some granted requests, so the list is read again to show the
    // flags as stored.
    if (!pending.result) {
        // Many keys go in several requests: those granted before the
        // refusal changed their flags, and the list shows them.
        if (onShow)
            refillList();
        Q_EMIT signalLockChangeSettled(false);
        return;
    }
    // The flags are written already; the list, the panes and the windows
    // follow them.
    QList<QSqlRecord> changed;
    if (onShow) {
        // Only the rows read so far can be on show anywhere, and a pane
        // needs no more than the id and the flag; the list is then read
        // again, since the flags are part of the list's index and the
        // encrypted box loses unlocked mail.
        const QSet<QString> keySet(keys.cbegin(), keys.cend());
        // A minimal record of just mailid and islock, enough for a pane to follow a lock change.
        // One copy is added per shown row whose key changed.
        QSqlRecord state;
        state.append(QSqlField(QStringLiteral("mailid"), QMetaType(QMetaType::QString)));
        state.append(QSqlField(QStringLiteral("islock"), QMetaType(QMetaType::Int)));
        state.setValue(1, lock ? 1 : 0);
        for (int g = 0; g < m_treeMail->topLevelItemCount(); ++g) {
            QTreeWidgetItem *group = m_treeMail->topLevelItem(g);
            for (int m = 0; m < group->childCount(); ++m) {
                QTreeWidgetItem *mail = group->child(m);
                if (!keySet.contains(mail->data(ColGroup, LockKeyRole).toString()))
                    continue;
                state.setValue(0, mail->data(ColGroup, MailIdRole));
                changed << state;
            }
        }
        const QString key = m_currentRecord.value(QStringLiteral("encryptedattachname")).toString();
        // The shown mail counts as changed when its encryptedattachname value is one of the
        // settled keys.
        const bool currentChanged = !m_currentRecord.isEmpty() && keySet.contains(key);
        refillList();
        if (currentChanged) {
            m_currentRecord.setValue(QStringLiteral("islock"), lock ? 1 : 0);
            m_pane->setLocked(lock);
        }
        // The unlocked mails left the box; its first mail is shown next.
        if (pending.answer == MailLockFlow::AnswerD && pending.folder == m_currentFolder
            && m_currentFolder == MailRecordTable::EncryptedBox && m_listShown
            && (currentChanged || pending.recordUnderChange.isEmpty()))
            showFirstMail();
    }
    if (!pending.recordUnderChange.isEmpty()) {
        const QSqlRecord &record = pending.recordUnderChange;
        // The record the request was made for replaces its minimal copy, so listeners get the full
        // record once.
        changed.removeIf([&record](const QSqlRecord &r) {
            return r.value(QStringLiteral("mailid")) == record.value(QStringLiteral("mailid"));
        });
        changed << record;
    }
    for (const QSqlRecord &record : std::as_const(changed))
        Q_EMIT signalChangeMailLockStateFromMailInfo(record);
    Q_EMIT signalLockChangeSettled(true);
}

void MailInfoForm::slotGetSecurityListFinished()
{
    // The sync follows every retrieval: the open inbox keeps its search,
    // selection and scroll while its lock icons follow.
    const QTreeWidgetItem *current = m_treeBox->currentItem();
    // Runs only with a folder row current and the inbox on show.
    if (m_currentFolder != MailRecordTable::Inbox || !m_currentAccountItem || !current || !current->parent())
        return;
    refillList();
    if (m_currentRecord.isEmpty())
        return;
    // The shown mail may have been locked or unlocked on another device.
    const QSqlRecord stored = recordOf(m_currentRecord.value(QStringLiteral("mailid")).toString());
    const bool locked = !stored.isEmpty() && isOn(stored.value(QStringLiteral("islock")));
    // Nothing is done when the stored lock matches the shown one. A mail no longer stored counts
    // as unlocked.
    if (locked == isOn(m_currentRecord.value(QStringLiteral("islock"))))
        return;
    if (locked) {
        // Locked content is shown only behind the code.
        m_currentRecord = QSqlRecord();
        m_pane->showEmpty();
    } else {
        m_currentRecord.setValue(QStringLiteral("islock"), 0);
        m_pane->setLocked(false);
    }
}

void MailInfoForm::slotShowSecurityCodeForgetForm()
{
    // Needs an account on show.
    if (m_currentAccount.isEmpty())
        return;
    (new SecurityCodeForget(m_currentAccount, this))->show();
}

void MailInfoForm::slotEnterSystemSettingSecurityForget()
{
    // Opens the account page on its security tab for the current account's row.
    openSystemSetting(SystemSetting::AccountPage, m_treeBox->indexOfTopLevelItem(m_currentAccountItem),
                      SystemSetting::SecurityPage);
}

void MailInfoForm::slotOpenSystemSetting()
{
    openSystemSetting(SystemSetting::GeneralPage, m_treeBox->indexOfTopLevelItem(m_currentAccountItem),
                      SystemSetting::IdentityPage);
}

SystemSetting *MailInfoForm::openSystemSetting(int page, int accountRow, int accountSubPage)
{
    auto *dialog = new SystemSetting(page, accountRow, accountSubPage);
    // A change in the number of accounts from the dialog rebuilds the tree and tells the contacts
    // view.
    connect(dialog, &SystemSetting::msgUserAccountNumChangedSignal, this, &MailInfoForm::slotUpdateTreeWidgetMailFormBox);
    dialog->show();
    return dialog;
}

// ---- mail files in and out ----------------------------------------------

void MailInfoForm::setUpTransfer()
{
    // Drops go to the folder on show. With no list on show the account is empty, and the encrypted
    // box gives folder -1, so either way MailFileTransfer refuses the drop.
    m_transfer = new MailFileTransfer(
        m_treeMail, MailIdRole,
        [this](const QString &mailId, QString *subject) { return mailFileBytes(mailId, subject); },
        [this] {
            // Files dropped on the list go into the folder on show; the
            // encrypted box is a view of the inbox, not a folder of its own.
            return std::pair{m_listShown ? m_currentAccount : QString(),
                             m_currentFolder == MailRecordTable::EncryptedBox ? -1 : m_currentFolder};
        },
        this);
    // A drag swallows the release, so the pressed flag is reset when it ends.
    connect(m_transfer, &MailFileTransfer::dragEnded, this, [this] { m_listPressed = false; });
    connect(m_transfer, &MailFileTransfer::imported, this,
            [this](const QString &account, int folder, const MailImport::Summary &, const OperationResult &) {
                // An import into the folder on show refills it in place; imports elsewhere change
                // nothing here.
                if (m_listShown && account == m_currentAccount && folder == m_currentFolder)
                    refillList();
            });
}

std::optional<QByteArray> MailInfoForm::mailFileBytes(const QString &mailId, QString *subject)
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(m_currentAccount);
    const QSqlRecord row = MailFolderList::record(db, mailId);
    if (row.isEmpty())
        return std::nullopt;
    // The same lock rule as for originals holds for drags and forwards.
    if (lockedOutsideOpenBox(row))
        return std::nullopt;
    if (subject)
        *subject = row.value(QStringLiteral("subject")).toString();
    // The subject is filled only when asked for; the bytes are built by MailExport.
    return MailExport::messageBytes(db, row);
}

void MailInfoForm::addTransferActions(QMenu *menu, QTreeWidgetItem *item)
{
    const QString mailId = item->data(ColGroup, MailIdRole).toString();
    QStringList selected;
    for (QTreeWidgetItem *chosen : m_treeMail->selectedItems())
        if (chosen->data(ColGroup, IsMailRole).toBool())
            selected << chosen->data(ColGroup, MailIdRole).toString();
    // The actions use the selected mails, or the clicked one when none is selected. The list is
    // taken when the menu opens.
    if (selected.isEmpty())
        selected << mailId;
    menu->addSeparator();
    menu->addAction(Language::pair("mailTableView_action_forwardAttached", "mailTableViewActionForwardAttached"), this,
                    [this, mailId] { forwardAsAttachment(mailId); });
    menu->addAction(Language::pair("mailTableView_action_exportMbox", "mailTableViewActionExportMbox"), this,
                    [this, selected] {
                        m_transfer->chooseAndExport(m_currentAccount, m_currentFolder, selected, MailExport::Format::Mbox);
                    });
    menu->addAction(Language::pair("mailTableView_action_exportEml", "mailTableViewActionExportEml"), this,
                    [this, selected] {
                        m_transfer->chooseAndExport(m_currentAccount, m_currentFolder, selected,
                                                    MailExport::Format::EmlFolder);
                    });
    menu->addAction(Language::pair("mailTableView_action_redecode", "mailTableViewActionRedecode"), this,
                    [this, mailId] {
                        MailRedecode redecode(m_currentAccount);
                        // Redecoding runs at once on the clicked mail. A failure, or a missing
                        // original, is told; a success refills the list.
                        const OperationResult done = redecode.run({mailId});
                        const MailRedecode::Summary summary = redecode.summary();
                        if (!done || !summary.failed.isEmpty())
                            showNotice("msg_content_redecodeFailed", "msgContentRedecodeFailed", 1);
                        else if (summary.withoutOriginal > 0)
                            showNotice("msg_content_noOriginal", "msgContentNoOriginal", 0);
                        else
                            refillList();
                    });
    // Four new rows and a separator, 38 pixels each plus 11.
    menu->setFixedHeight(menu->height() + 4 * 38 + 11);
}

WriteMail *MailInfoForm::forwardAsAttachment(const QString &mailId)
{
    QString subject;
    const std::optional<QByteArray> bytes = mailFileBytes(mailId, &subject);
    if (!bytes)
        return nullptr;
    // Kept with the profile's other attachments, not in a temporary
    // folder: a draft of the forward still finds it after a restart.
    const QString name = (subject.trimmed().isEmpty() ? mailId : subject.trimmed().left(60)) + QStringLiteral(".eml");
    // The store is keyed by "forward-" plus the mail id. An empty path means saving failed.
    const QString path = AttachmentStore(QStringLiteral("forward-") + mailId).save(name, *bytes);
    if (path.isEmpty()) {
        showNotice("msg_content_saveEmlFailed", "msgContentSaveEmlFailed", 0);
        return nullptr;
    }
    auto *window = new WriteMail(QSqlRecord(), WriteMail::NewMail, m_currentAccount);
    MailtoLink::Fields fields;
    // The subject gets the localized forward prefix; the mail goes along as an attachment.
    fields.subject = Language::pair("writeMail_forward", "writeMailForward") + subject;
    window->fillFromLink(fields);
    window->addAttachments({path});
    window->show();
    return window;
}

void MailInfoForm::showFolderMenu(QTreeWidgetItem *folderItem)
{
    const QString account = folderItem->parent()->text(0);
    // The folder number is the row's index under its account, as in the click handler.
    const int folder = folderItem->parent()->indexOfChild(folderItem);
    QMenu *menu = newMenu(this, 160, 4 * 38 + 11);
    // The encrypted box shows inbox mails behind a gate; mails go into
    // the inbox, not into it.
    if (folder != MailRecordTable::EncryptedBox) {
        menu->addAction(Language::pair("mailFolder_action_importFiles", "mailFolderActionImportFiles"), this,
                        [this, account, folder] { m_transfer->chooseAndImport(account, folder, false); });
        menu->addAction(Language::pair("mailFolder_action_importMaildir", "mailFolderActionImportMaildir"), this,
                        [this, account, folder] { m_transfer->chooseAndImport(account, folder, true); });
        menu->addSeparator();
        menu->addAction(Language::pair("mailFolder_action_exportMbox", "mailFolderActionExportMbox"), this,
                        [this, account, folder] {
                            m_transfer->chooseAndExport(account, folder, {}, MailExport::Format::Mbox);
                        });
        menu->addAction(Language::pair("mailFolder_action_exportEml", "mailFolderActionExportEml"), this,
                        [this, account, folder] {
                            m_transfer->chooseAndExport(account, folder, {}, MailExport::Format::EmlFolder);
                        });
    } else {
        // The encrypted box has no folder menu; it is deleted unopened.
        delete menu;
        return;
    }
    MailShortcuts::fitMenu(menu);
    menu->exec(QCursor::pos());
    delete menu;
}
