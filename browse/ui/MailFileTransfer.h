#pragma once

#include "app/OperationResult.h"
#include "retrieval/MailExport.h"
#include "retrieval/MailImport.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <utility>

class QProgressDialog;
class QTreeWidget;
class QWidget;

// Mail files in and out of the mail list: importing files chosen in a
// dialog or dropped on the list, exporting a folder or a selection, and
// dragging a mail out of the list as an .eml file. Imports and exports run
// on the window's event loop in slices (MailImport, MailExport) behind a
// progress dialog whose Cancel stops them after the mail in progress.
class MailFileTransfer : public QObject
{
    Q_OBJECT

public:
    // The bytes a mail leaves the list as, and its subject; none when it
    // may not (a locked mail outside its gate), after telling the user why.
    using MailBytes = std::function<std::optional<QByteArray>(const QString &mailId, QString *subject)>;

    // Where dropped files go: the account and folder on show; an empty
    // account or a negative folder takes no drop.
    using DropTarget = std::function<std::pair<QString, int>()>;

    // Watches `list` for drops and drags; `mailIdRole` is the item data
    // role holding a row's mail id (column 0).
    MailFileTransfer(QTreeWidget *list, int mailIdRole, MailBytes bytes, DropTarget target, QWidget *window);

    void chooseAndImport(const QString &account, int folder, bool maildir);
    void importFiles(const QString &account, int folder, const QStringList &paths);
    void chooseAndExport(const QString &account, int folder, const QStringList &mailIds, MailExport::Format format);

    // The running import or export, for tests.
    MailImport *runningImport() const { return m_import; }
    // The file a drag of the mail would carry (written on the way).
    QString dragFile(const QString &mailId);

Q_SIGNALS:
    // An import ended; the folder's list should be read again.
    void imported(const QString &account, int folder, const MailImport::Summary &summary, const OperationResult &result);
    void exported(int written, const OperationResult &result);
    // A drag out of the list ended (the list saw no release).
    void dragEnded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QProgressDialog *newProgress(const char *key, const char *disambiguation);
    void startDrag();

    QTreeWidget *m_list;
    int m_mailIdRole;
    MailBytes m_bytes;
    DropTarget m_target;
    QWidget *m_window;
    QPointer<MailImport> m_import;
    QPointer<MailExport> m_export;
    QPoint m_pressAt;
    bool m_pressed = false;
    QTemporaryDir m_dragFolder;
};
