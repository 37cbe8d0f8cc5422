#pragma once

#include <QList>
#include <QObject>
#include <QString>

class MailInfoForm;
class QTreeWidgetItem;

// Read and unread on the mail view: unread rows of the list in bold, the
// unread count of each folder beside its name in the tree (bold while
// some are unread), a shown mail becoming read, and marking the selection
// read or unread by hand.
class MailReadMarks : public QObject
{
    Q_OBJECT

public:
    explicit MailReadMarks(MailInfoForm *form);

    // Bold for the unread ones among rows just added to the list.
    void showMarks(const QList<QTreeWidgetItem *> &mailItems);
    // The mail of `item` was put on show.
    void markShown(QTreeWidgetItem *item);
    // The selected mails of the list (else the current one).
    void markSelection(bool read);
    // The folder counts of one account's tree item, or of every account.
    void refreshCounts(const QString &account = QString());

    static bool isUnread(const QTreeWidgetItem *mailItem);

private:
    void setMarks(const QList<QTreeWidgetItem *> &items, bool read);

    MailInfoForm *m_form;
};
