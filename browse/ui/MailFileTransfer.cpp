/*
 * Moves mail files into and out of one mail list and its folders. The constructor sets up a filter
 * on the list's viewport. That filter turns drops of local files from other programs into
 * importFiles(), and turns a left-button drag past the start distance into startDrag(), which
 * writes the mail into a temporary folder through dragFile(). importFiles() and chooseAndExport()
 * each create a MailImport or MailExport owned by this object and keep it in a guarded pointer, so
 * a second transfer is refused while one is alive. Each job is tied to a progress dialog whose
 * Cancel reaches the job. Its finished handler closes the dialog, deletes the job, tells the user
 * and re-emits the result.
 */
#include "browse/ui/MailFileTransfer.h"

#include "app/Language.h"
#include "app/ConfigSettings.h"
#include "app/ui/MsgBox.h"
#include "retrieval/AttachmentStore.h"
#include "retrieval/ReceiveRun.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QSaveFile>
#include <QTreeWidget>
#include <QUrl>

namespace {

// Progress is shown in thousandths: byte counts overflow an int.
constexpr int ProgressSteps = 1000;

// Shows a message box without waiting for it. This file uses iconKind 0 for a clean outcome and 1
// for one with errors.
void tell(const QString &text, int iconKind)
{
    auto *box = new MsgBox(Language::pair("msg_title_tip", "msgTitleTip"), text, iconKind, true);
    box->show();
}

// Keeps only URLs that name local files. Null data, or data without URLs, gives an empty list,
// which callers take as "nothing to import".
QStringList localFiles(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

MailFileTransfer::MailFileTransfer(QTreeWidget *list, int mailIdRole, MailBytes bytes, DropTarget target,
                                   QWidget *window)
    : QObject(window)
    , m_list(list)
    , m_mailIdRole(mailIdRole)
    , m_bytes(std::move(bytes))
    , m_target(std::move(target))
    , m_window(window)
{
    // Both the list and its viewport have to accept drops, and drag and mouse events reach the
    // viewport, so the filter is installed there.
    m_list->setAcceptDrops(true);
    m_list->viewport()->setAcceptDrops(true);
    m_list->viewport()->installEventFilter(this);
}

QProgressDialog *MailFileTransfer::newProgress(const char *key, const char *disambiguation)
{
    // The dialog runs in thousandths from 0 to ProgressSteps. Its label and title are the same
    // localized text.
    auto *progress = new QProgressDialog(Language::pair(key, disambiguation),
                                         Language::pair("msg_transfer_cancel", "msgTransferCancel"), 0, ProgressSteps,
                                         m_window);
    progress->setWindowTitle(Language::pair(key, disambiguation));
    // Not modal: a modal progress dialog runs the event loop inside every
    // setValue(), and the import's next slice with it, nested in this one.
    // The window stays usable; a second transfer waits for this one.
    progress->setWindowModality(Qt::NonModal);
    // A transfer that ends within 300 ms never shows the dialog.
    progress->setMinimumDuration(300);
    // With auto close and auto reset off, reaching the maximum does not hide or reset the dialog;
    // the finished handler closes it.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    // Closing deletes the dialog, so it is closed exactly once per transfer, either in the
    // finished handler or where start fails.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    return progress;
}

void MailFileTransfer::chooseAndImport(const QString &account, int folder, bool maildir)
{
    QStringList paths;
    const QString title = Language::pair(maildir ? "mailFolder_action_importMaildir" : "mailFolder_action_importFiles",
                                         maildir ? "mailFolderActionImportMaildir" : "mailFolderActionImportFiles");
    if (maildir) {
        // Maildir import takes a single folder, and cancelling the chooser leaves the list empty
        // so nothing starts.
        const QString dir = QFileDialog::getExistingDirectory(m_window, title);
        if (!dir.isEmpty())
            paths << dir;
    } else {
        // The filter shows the localized label with the mail file patterns, plus a second filter
        // that shows every file.
        paths = QFileDialog::getOpenFileNames(
            m_window, title, QString(),
            Language::pair("mailFolder_filter_mailFiles", "mailFolderFilterMailFiles")
                + QStringLiteral(" (*.eml *.mbox *.mbx *.mbs);;* (*)"));
    }
    if (!paths.isEmpty())
        importFiles(account, folder, paths);
}

void MailFileTransfer::importFiles(const QString &account, int folder, const QStringList &paths)
{
    // Only one import or export at a time. m_import and m_export are QPointers, so they turn null
    // once the job object is deleted and the next transfer can start. An empty account or a
    // negative folder has nowhere to go.
    if (m_import || m_export || account.isEmpty() || folder < 0)
        return;
    auto *import = new MailImport(account, folder, paths, this);
    import->setKeepOriginals(!ConfigSettings::flag(ConfigSettings::OriginalsOffKey));
    m_import = import;
    QProgressDialog *progress = newProgress("msg_transfer_importing", "msgTransferImporting");
    connect(progress, &QProgressDialog::canceled, import, &MailImport::cancel);
    connect(import, &MailImport::progress, progress, [progress](qint64 done, qint64 total) {
        // The sums are 64-bit: 3,000,000,000 of 6,000,000,000 bytes gives 3e12 / 6e9 = 500
        // thousandths. A total of 0 shows 0 instead of dividing by zero.
        progress->setValue(total > 0 ? int(done * ProgressSteps / total) : 0);
    });
    connect(import, &MailImport::finished, this,
            [this, import, progress, account, folder](const MailImport::Summary &summary, const OperationResult &result) {
                // Closing the dialog deletes it, because of WA_DeleteOnClose.
                if (progress)
                    progress->close();
                import->deleteLater();
                // The first two arguments fill the template: the number imported, then the
                // duplicates skipped.
                QString text = Language::pair("msg_transfer_imported", "msgTransferImported")
                                   .arg(summary.imported)
                                   .arg(summary.duplicates);
                if (!summary.brokenFiles.isEmpty())
                    text += QStringLiteral("\n\n") + Language::pair("msg_transfer_broken", "msgTransferBroken")
                        + QLatin1Char('\n') + summary.brokenFiles.join(QLatin1Char('\n'));
                // A cancel is not reported as a failure; the counts of what was done before it are
                // still shown.
                if (!result && result.code != OperationResult::Cancelled)
                    text += QStringLiteral("\n\n")
                        + Language::pair("msg_transfer_failed", "msgTransferFailed").arg(result.message);
                // Only a run with no broken file and a good result is told with icon 0.
                tell(text, summary.brokenFiles.isEmpty() && result ? 0 : 1);
                Q_EMIT imported(account, folder, summary, result);
            });
    const OperationResult started = import->start();
    // A job that cannot start is torn down here and its message is shown. m_import clears itself
    // once deleteLater has run.
    if (!started) {
        progress->close();
        import->deleteLater();
        tell(Language::pair("msg_transfer_failed", "msgTransferFailed").arg(started.message), 1);
    }
}

void MailFileTransfer::chooseAndExport(const QString &account, int folder, const QStringList &mailIds,
                                       MailExport::Format format)
{
    // Same single-transfer rule as import. The folder is passed on unchecked.
    if (m_import || m_export || account.isEmpty())
        return;
    QString target;
    if (format == MailExport::Format::Mbox) {
        // Mbox goes to one file, offered as "<account>.mbox". The other format asks for a folder
        // instead.
        target = QFileDialog::getSaveFileName(
            m_window, Language::pair("mailFolder_action_exportMbox", "mailFolderActionExportMbox"),
            QStringLiteral("%1.mbox").arg(account), QStringLiteral("mbox (*.mbox)"));
    } else {
        target = QFileDialog::getExistingDirectory(
            m_window, Language::pair("mailFolder_action_exportEml", "mailFolderActionExportEml"));
    }
    if (target.isEmpty())
        return;
    auto *exporter = new MailExport(account, folder, mailIds, format, target, this);
    m_export = exporter;
    QProgressDialog *progress = newProgress("msg_transfer_exporting", "msgTransferExporting");
    connect(progress, &QProgressDialog::canceled, exporter, &MailExport::cancel);
    connect(exporter, &MailExport::progress, progress, [progress](int done, int total) {
        // done is widened before multiplying, so done * 1000 cannot overflow an int. For example,
        // 250 of 1000 mails gives 250 thousandths.
        progress->setValue(total > 0 ? int(qint64(done) * ProgressSteps / total) : 0);
    });
    connect(exporter, &MailExport::finished, this, [this, exporter, progress](int written, const OperationResult &result) {
        if (progress)
            progress->close();
        exporter->deleteLater();
        // As with import, a cancel reports the mails written so far and not a failure.
        if (!result && result.code != OperationResult::Cancelled)
            tell(Language::pair("msg_transfer_failed", "msgTransferFailed").arg(result.message), 1);
        else
            tell(Language::pair("msg_transfer_exported", "msgTransferExported").arg(written), 0);
        Q_EMIT exported(written, result);
    });
    const OperationResult started = exporter->start();
    if (!started) {
        progress->close();
        exporter->deleteLater();
        tell(Language::pair("msg_transfer_failed", "msgTransferFailed").arg(started.message), 1);
    }
}

QString MailFileTransfer::dragFile(const QString &mailId)
{
    // The temporary folder is made once with this object. If it could not be created, nothing can
    // be dragged.
    if (!m_dragFolder.isValid())
        return QString();
    QString subject;
    // The callback may refuse (for example for a locked mail) and has then told the user itself,
    // so an empty result is returned quietly.
    const std::optional<QByteArray> bytes = m_bytes(mailId, &subject);
    if (!bytes)
        return QString();
    // One folder per mail: two mails of the same subject keep their names.
    const QString folder = m_dragFolder.filePath(AttachmentStore::safeFileName(mailId));
    // The folder name is the sanitized mail id, so the same mail dragged twice overwrites its own
    // earlier file and stays apart from other mails.
    QDir().mkpath(folder);
    // The file name is the first 60 characters of the subject, sanitized, or the mail id when the
    // subject is empty.
    const QString name = AttachmentStore::safeFileName(subject.isEmpty() ? mailId : subject.left(60));
    QSaveFile file(QDir(folder).filePath(name + QStringLiteral(".eml")));
    // QSaveFile writes to a temporary file and renames it on commit. A short write or a failed
    // commit leaves no partial .eml, and the drag is dropped.
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
        return QString();
    return file.fileName();
}

void MailFileTransfer::startDrag()
{
    // The row under the press, not under the current pointer, is the one dragged, since the
    // pointer has already moved by the drag distance.
    QTreeWidgetItem *item = m_list->itemAt(m_pressAt);
    if (!item)
        return;
    // Date-group rows carry no mail id and cannot be dragged.
    const QString mailId = item->data(0, m_mailIdRole).toString();
    if (mailId.isEmpty())
        return;
    const QString path = dragFile(mailId);
    if (path.isEmpty())
        return;
    // QDrag takes ownership of the mime data. exec() blocks until the drop ends, offering copy
    // only.
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(path)});
    auto *drag = new QDrag(m_list);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
    // The target gets the release, so the list never sees it; listeners reset their pressed state
    // here.
    Q_EMIT dragEnded();
}

bool MailFileTransfer::eventFilter(QObject *watched, QEvent *event)
{
    // Only the list viewport is handled; other objects keep their default filtering.
    if (watched != m_list->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Drag-enter and drag-move events both derive from QDropEvent, so one cast serves both
        // cases.
        auto *drag = static_cast<QDropEvent *>(event);
        // Only files from outside: a mail dragged out of this list is not
        // imported back into it.
        const auto [account, folder] = m_target();
        // A null source means the drag comes from another program. The target is asked on every
        // move, since the folder on show can change during a drag.
        if (drag->source() == nullptr && !localFiles(drag->mimeData()).isEmpty() && !account.isEmpty() && folder >= 0) {
            drag->acceptProposedAction();
            return true;
        }
        // Returning false leaves the event to the list, which rejects it.
        return false;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList paths = localFiles(drop->mimeData());
        const auto [account, folder] = m_target();
        // The drop repeats every test from the enter step, because the target may have changed
        // between the two.
        if (drop->source() != nullptr || paths.isEmpty() || account.isEmpty() || folder < 0)
            return false;
        drop->acceptProposedAction();
        // The drop is accepted before the import starts, so the source program sees a copy even
        // when the import is then refused as a second transfer.
        importFiles(account, folder, paths);
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        // Only a left press can start a drag. Returning false lets the list still select the row.
        m_pressed = press->button() == Qt::LeftButton;
        m_pressAt = press->position().toPoint();
        return false;
    }
    case QEvent::MouseButtonRelease:
        m_pressed = false;
        return false;
    case QEvent::MouseMove: {
        auto *move = static_cast<QMouseEvent *>(event);
        // Manhattan distance: a press at (10,10) and a move to (13,12) give 3 + 2 = 5, which
        // starts no drag while the platform's start distance is larger.
        if (m_pressed && (move->buttons() & Qt::LeftButton)
            && (move->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared first, so one press starts at most one drag.
            m_pressed = false;
            startDrag();
            // Eating the move stops the list from extending its selection while the drag starts.
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}
