#pragma once

#include <QSet>

#include "accounts/MailRecordTable.h"
#include "browse/MailFolderList.h"
#include "browse/MailLockFlow.h"
#include "browse/SecurityGate.h"
#include "app/ui/progressDialog.h"
#include "browse/ui/ViewMail.h"
#include "retrieval/ReceiveRun.h"

#include <QPointer>
#include <QSettings>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QWidget>

#include <functional>

class SystemSetting;
class WriteMail;
class OperationResult;
class MailSourceView;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class ThreadAuto;
class ImapPush;
class ServiceLogin;
class detailedMailInfo;
class MailReadMarks;
class MailShortcuts;
class NewMailNotice;
class MailFileTransfer;
class MailGroupCounter;
namespace Ui { class MailInfoForm; }

// The mail page of the main window: title bar, folder tree of every
// account, the date-grouped mail list, the reading pane, searching,
// deleting and the control of retrieval.
class MailInfoForm : public QWidget, public SecurityGate
{
    Q_OBJECT

public:
    explicit MailInfoForm(bool firstStart, QWidget *parent = nullptr);
    ~MailInfoForm() override;

    QString currentAccount() const { return m_currentAccount; }
    // Wide enough for the longest time label of the active language.
    static int timeColumnWidth(const QFont &font);
    int currentFolder() const { return m_currentFolder; }
    QSqlRecord currentRecord() const { return m_currentRecord; }
    // The language the menu asked for, written back by the main window.
    QString pendingLanguage() const { return m_pendingLanguage; }
    QLineEdit *searchField() const { return m_lineEditSearchMail; }
    // The kept original of a mail of the open account: shown in a source
    // window (returned), or written to `path` as an .eml. Both refuse a
    // locked mail outside the encrypted box and say when none was kept.
    MailSourceView *viewSource(const QString &mailId);
    bool saveOriginal(const QString &mailId, const QString &path);
    QTreeWidget *folderTree() const { return m_treeBox; }
    QTreeWidget *mailList() const { return m_treeMail; }
    detailedMailInfo *readingPane() const { return m_pane; }
    MailShortcuts *shortcuts() const { return m_shortcuts; }
    MailReadMarks *readMarks() const { return m_readMarks; }
    NewMailNotice *newMailNotice() const { return m_newMailNotice; }
    QList<ThreadAuto *> autoReceiveTriggers() const { return m_autoTriggers; }
    // The retrieval started last, while it runs.
    ReceiveRun *currentRun() const { return m_run; }
    // The IMAP accounts' push (IDLE) watches.
    ImapPush *imapPush() const { return m_push; }

    // The folder item of `folder` under the account item at `accountRow`.
    QTreeWidgetItem *folderItem(int accountRow, int folder) const;
    // Opens a folder as a click in the tree does.
    void openFolder(int accountRow, int folder);
    // Reads the rest of the open list (the list otherwise reads a batch at
    // a time as it scrolls).
    void fetchAllMailRows();
    // Reads the open list again as far as it was read, keeping the
    // selection, the current row, the collapsed groups and the scroll.
    void refillList();
    // The full record of a mail of the current account.
    QSqlRecord recordOf(const QString &mailId) const;
    // The settings dialog (SystemSetting's pages), shown non-modally.
    SystemSetting *openSystemSetting(int page, int accountRow, int accountSubPage);
    // A compose window (WriteMail::ComposeMode) for the shown mail of the
    // current account; none when an answer has no mail to answer.
    WriteMail *openCompose(int mode);

Q_SIGNALS:
    void signalUpdateContactFormUserAccountList();
    // The close button: the main window follows the close option.
    void signalQuitMailClient();
    // The menu's Quit: the program ends.
    void signalQuitProgram();
    void signalContactFormButtonClicked();
    void signalMainWindowMinimizeButtonClicked();
    void signalMainWindowMaximizeButtonClicked();
    void signalChangeMailLockStateFromMailInfo(const QSqlRecord &record);
    // A retrieval ended: its account and how many mails it stored.
    void signalRetrievalFinished(const QString &account, int stored);
    // A lock list arrived and was applied to the local flags.
    void signalGetSecurityListFinished(const QString &account);
    // A lock or unlock request was answered (granted or not) and applied.
    void signalLockChangeSettled(bool granted);

public Q_SLOTS:
    void slotUpdateTreeWidgetMailFormBox(int added);
    void slotUpdateTreeWidgetMailFormBoxNoSignal(int added);
    void slotMailInfoFormMaximized(bool restored);
    void slotGetDataFromServer(const QString &account);
    void slotTreeWidgetMailFormBoxInfoItemClicked(QTreeWidgetItem *item, int column);
    void slotTreeWidgetMailInfoItemClicked(QTreeWidgetItem *item, int column);
    void slotTreeWidgetMailInfoItemDoubleClicked(QTreeWidgetItem *item, int column);
    void slotSortTreeWidgetIndicatorChanged(int column, Qt::SortOrder order);
    void slotLineEditSearchMailTextChanged(const QString &text);
    void slotExtendedSearchChanged();
    void slotPushButtonSearchExtendClicked();
    void slotLineEditCustomContextMenuRequested(const QPoint &pos);
    void slotToolButtonReceiveClicked();
    void slotToolButtonDeleteClicked();
    void slotPushButtonMenuExternClicked();
    void slotPushButtonAddAccountClicked();
    void slotLanguageRequested(const QString &suffix);
    void slotTreeWidgetMailInfoCustomContextMenuRequested(const QPoint &pos);
    void slotTreeWidgetBoxInfoCustomContextMenuRequested(const QPoint &pos);
    void slotClickTimerTimeout();
    // The list's current row moved (keys, or the program).
    void slotCurrentMailChanged(QTreeWidgetItem *item);
    // A standalone window answered the mail this view shows.
    void slotDisplayQuickReplySentFormFromView(const QString &key);
    void slotDeleteAllMailInGroup();
    void slotExpandCollapse();
    void slotExpandCollapseAll();

    // Lock and unlock of the selection, of a date group, and of one mail.
    void slotActionEncryptSingle();
    void slotActionDecryptSingle();
    void slotActionEncryptAll();
    void slotActionDecryptAll();
    void slotChangeMailLockStateFromView(const QSqlRecord &record);
    void slotGetSecurityListFinished();
    void slotEnterSystemSettingSecurityForget();
    void slotShowSecurityCodeForgetForm();
    void slotOpenSystemSetting();

public:
    // The questions of the lock flow, asked with this window's dialogs.
    bool ensureEnrolled(const QString &account) override;
    bool askToSetCode(const QString &account) override;
    bool askForCode(const QString &account) override;
    void tellNoAttemptsLeft(const QString &account, bool offerReset) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildTree(bool startAutoReceive);
    void refreshFolderIcons();
    void layOutTree();
    // Narrows the list column and the search box on a form narrower than
    // their written widths, so the reading pane keeps room beside them.
    void fitColumnsToWidth();
    void fillList(Qt::SortOrder order);
    void clearList();
    void finishListQuery();
    void fetchMailRows(int count);
    void showMatch(QTreeWidgetItem *mail, MailListRow::Match matchedIn);
    void addOriginalActions(QMenu *menu, QTreeWidgetItem *item);
    std::optional<QByteArray> originalOf(const QString &mailId);
    void fetchMoreIfNeeded();
    bool listAllowed() const;
    int groupCount(QTreeWidgetItem *group) const;
    void showGroupCounts(const QList<MailFolderList::DaySpan> &spans);
    void updateGroupTexts();
    void setHeaderLabels();
    void showMail(QTreeWidgetItem *item);
    void startRetrieval(const QString &account, bool showProgress);
    void retrievalFinished(ReceiveRun *run, int storedCount, const OperationResult &result);
    // New mail an IMAP account's watch stored: announced and listed as a
    // finished retrieval's is.
    void pushedMailStored(const QString &account, int storedCount, const QString &mailId);
    MailRecordTable::Search currentSearch() const;
    void setLogos();
    QStringList selectedLockKeys(bool locked) const;
    // Shows a settled lock request on the list and the panes.
    void lockSettled(const MailLockFlow::Outcome &outcome);
    void showLockState(QTreeWidgetItem *item, bool locked);
    // Selects the current group's rows and returns the lock keys of all its
    // mails in the given state, read or not.
    QStringList selectGroup(bool locked);
    // Every row of the group from the database when the list has not read
    // them all; otherwise reads the rest of the list and returns none (the
    // group's items hold all).
    std::optional<QList<MailListRow>> groupRows(QTreeWidgetItem *group);
    // Moves the mails to the deleted folder, or in it deletes them for good
    // after the question; then reads the folder again.
    void deleteMails(QStringList ids);
    // Deletes one mail of an account (a standalone window's), from the
    // folder it is in now, and keeps the list in step.
    void deleteMailOf(const QString &account, const QSqlRecord &record);
    // Makes the list's first mail current and shows it; the pane's empty
    // page when the list is empty or the first mail is behind the code.
    void showFirstMail();
    void showNotice(const char *key, const char *disambiguation, int iconKind);

    Ui::MailInfoForm *m_ui;
    QSettings m_languageSettings;
    QString m_pendingLanguage;

    QTreeWidget *m_treeBox = nullptr;
    QTreeWidget *m_treeMail = nullptr;
    detailedMailInfo *m_pane = nullptr;
    QLineEdit *m_lineEditSearchMail = nullptr;
    QLineEdit *m_lineEditSender = nullptr;
    QLineEdit *m_lineEditReceiver = nullptr;
    QLineEdit *m_lineEditSubject = nullptr;
    QLineEdit *m_lineEditBody = nullptr;
    QWidget *m_widgetSearchExtend = nullptr;
    QPushButton *m_buttonSearchExtend = nullptr;
    QPushButton *m_buttonMaximize = nullptr;
    QPushButton *m_buttonMenu = nullptr;
    QPushButton *m_buttonAddAccount = nullptr;
    QLabel *m_labelCurrentAccount = nullptr;
    QLabel *m_labelLogo1 = nullptr;
    QLabel *m_labelLogo2 = nullptr;

    QString m_currentAccount;
    QTreeWidgetItem *m_currentAccountItem = nullptr;
    int m_currentFolder = 0;
    QSqlRecord m_currentRecord;
    QString m_currentAttachment;
    Qt::SortOrder m_lastSortOrder = Qt::DescendingOrder;
    QTimer m_clickTimer;

    // The open list, read on as the list scrolls.
    MailFolderList m_list;
    // A folder's list is on show (cleared for an account item or a refused box).
    bool m_listShown = false;
    // The encrypted box's gate passed for the folder now open.
    bool m_encryptedBoxOpen = false;
    bool m_fetchQueued = false;
    // Set while the program moves the list's current row itself.
    bool m_quietCurrent = false;
    // A mouse button is down on the list.
    bool m_listPressed = false;
    QTreeWidgetItem *m_listGroup = nullptr;
    QSet<QString> m_toldTooLarge;

    bool m_firstStart = false;
    bool m_accountJustAdded = false;
    QList<ThreadAuto *> m_autoTriggers;
    ServiceLogin *m_serviceLogin = nullptr;
    QPointer<ReceiveRun> m_run;
    QPointer<progressDialog> m_progress;
    QPointer<ViewMail> m_viewMail;
    MailLockFlow *m_lockFlow = nullptr;
    MailLockFlow *lockFlow();
    // Counts the turns to a folder; a late gate answer opens only its own.
    quint64 m_folderTurns = 0;
    void showOpenedFolder();
    MailReadMarks *m_readMarks = nullptr;
    MailShortcuts *m_shortcuts = nullptr;
    NewMailNotice *m_newMailNotice = nullptr;
    MailGroupCounter *m_groupCounter = nullptr;
    ImapPush *m_push = nullptr;
    // Mail files in and out: import, export, drops on the list, drags out.
    MailFileTransfer *m_transfer = nullptr;
    void addTransferActions(QMenu *menu, QTreeWidgetItem *item);
    void showFolderMenu(QTreeWidgetItem *folderItem);
    void setUpTransfer();
    std::optional<QByteArray> mailFileBytes(const QString &mailId, QString *subject);
    // True, with a notice, for a locked mail outside the opened encrypted box.
    bool lockedOutsideOpenBox(const QSqlRecord &row);

public:
    MailFileTransfer *fileTransfer() const { return m_transfer; }
    // A new mail with the mail's original (or, without one, its stored
    // parts) attached as an .eml; null when it may not leave (locked).
    WriteMail *forwardAsAttachment(const QString &mailId);
};
