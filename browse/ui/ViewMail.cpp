/*
 * Shows one mail in a frameless window of its own, built around a detailedMailInfo pane. Both
 * constructors run setUp, which builds the form, puts the pane on its stacked widget, wires the
 * title-bar buttons, Delete and the three compose buttons, and sets the window's flags. The file
 * constructor also owns a temporary folder that holds the decoded mail and its attachments; the
 * folder lives exactly as long as the window. Moving and resizing go through the frame helpers and
 * the WindowDragger, with an application-wide event filter for presses that land on child widgets.
 */
#include "browse/ui/ViewMail.h"
#include "compose/ui/WriteMail.h"

#include "app/ui/FrameHitTest.h"
#include "app/Language.h"
#include "browse/ui/detailedMailInfo.h"
#include "retrieval/MailFileReader.h"
#include "ui_ViewMail.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

ViewMail::ViewMail(const QSqlRecord &record, const QString &account, QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::ViewMail)
    , m_record(record)
    , m_account(account)
{
    // An empty folder makes the pane use the attachment store's folder for the mail id.
    setUp(QString());
}

// m_account stays empty here. The pane then hides quick reply and the web-mail hint, and the
// remote-content bar hides its sender button.
ViewMail::ViewMail(const QSqlRecord &record, std::unique_ptr<QTemporaryDir> folder)
    : QWidget(nullptr)
    , m_ui(new Ui::ViewMail)
    , m_fileFolder(std::move(folder))
    , m_record(record)
{
    setUp(MailFileReader::attachmentFolder(m_fileFolder->path()));
    // Delete is disabled because no account's list holds this mail.
    findChild<QToolButton *>(QStringLiteral("toolButtonViewMailDelete"))->setEnabled(false);
}

ViewMail *ViewMail::openMailFile(const QString &path, QString *error)
{
    // QTemporaryDir replaces the XXXXXX with random characters, so each opened file gets its own
    // folder. The folder is removed when the QTemporaryDir is destroyed.
    auto folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("mailclient-file-XXXXXX")));
    if (!folder->isValid()) {
        if (error)
            *error = folder->errorString();
        return nullptr;
    }
    QSqlRecord record;
    // Decodes the file into the temporary folder and fills record. On either failure, the folder
    // goes with the unique_ptr on return.
    const OperationResult read = MailFileReader::read(path, folder->path(), &record);
    if (!read) {
        if (error)
            *error = read.message;
        return nullptr;
    }
    // Ownership of the folder moves into the window.
    return new ViewMail(record, std::move(folder));
}

void ViewMail::setUp(const QString &mailFolder)
{
    // Must run first: every findChild call below looks for widgets that setupUi creates.
    m_ui->setupUi(this);
    m_pane = new detailedMailInfo(m_record, m_account, this, mailFolder);
    auto *stack = findChild<QStackedWidget *>(QStringLiteral("stackedWidgetDetailedMailInfo"));
    stack->addWidget(m_pane);
    stack->setCurrentWidget(m_pane);
    m_buttonMaximize = findChild<QPushButton *>(QStringLiteral("pushButtonViewMailMaximize"));

    connect(findChild<QPushButton *>(QStringLiteral("pushButtonViewMailMinimize")), &QPushButton::clicked, this,
            &QWidget::showMinimized);
    connect(m_buttonMaximize, &QPushButton::clicked, this, &ViewMail::slotPushButtonViewMailMaximizeClicked);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonViewMailClose")), &QPushButton::clicked, this,
            &QWidget::close);
    connect(findChild<QToolButton *>(QStringLiteral("toolButtonViewMailDelete")), &QToolButton::clicked, this,
            &ViewMail::slotToolButtonViewMailDeleteClicked);
    const std::pair<const char *, WriteMail::ComposeMode> composeButtons[] = {
        {"toolButtonViewMailReply", WriteMail::Reply},
        {"toolButtonViewMailReplyAll", WriteMail::ReplyAll},
        {"toolButtonViewMailForward", WriteMail::Forward}};
    for (const auto &[name, mode] : composeButtons) {
        // Copied out of the structured binding because a lambda cannot capture a binding before
        // C++20. Each click opens a new WriteMail for this window's record and account.
        const WriteMail::ComposeMode m = mode;
        connect(findChild<QToolButton *>(QLatin1String(name)), &QToolButton::clicked, this,
                [this, m] { (new WriteMail(m_record, m, m_account))->show(); });
    }

    setWindowTitle(Language::pair("viewMail_title", "viewMailTitle"));
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));
    // Frameless, so the form's own buttons, wired above, stand in for the title bar. Moving and
    // resizing are handled by the mouse handlers and the event filter.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(930, 600);
    // Presses on the children's borders still resize the window.
    qApp->installEventFilter(this);
}

ViewMail::~ViewMail()
{
    delete m_ui;
}

void ViewMail::slotPushButtonViewMailMaximizeClicked()
{
    // Toggles between maximized and normal size, and swaps the button's pictures to match the new
    // state.
    if (!isMaximized()) {
        showMaximized();
        m_buttonMaximize->setStyleSheet(QStringLiteral(
            "QPushButton{border-image:url(Skin/tervalin_maximum01.png);}QPushButton:hover,QPushButton:pressed{border-image:url(Skin/tervalin_maximum02.png);}"));
    } else {
        showNormal();
        m_buttonMaximize->setStyleSheet(QStringLiteral(
            "QPushButton{border-image:url(Skin/tervalin_magnify01.png);}QPushButton:hover,QPushButton:pressed{border-image:url(Skin/tervalin_magnify02.png);}"));
    }
}

void ViewMail::slotToolButtonViewMailDeleteClicked()
{
    // Emitted before close(), while the window and its record still exist.
    Q_EMIT signalDeleteCurrentRecord();
    close();
}

bool ViewMail::eventFilter(QObject *watched, QEvent *event)
{
    // Through the application-wide filter, this sees events for every widget. When the helper
    // takes a press to start a resize, the event goes no further.
    if (startFrameResizeFromChild(this, watched, event))
        return true;
    return QWidget::eventFilter(watched, event);
}

void ViewMail::mousePressEvent(QMouseEvent *event)
{
    // A left press that the frame helper turns into a move is finished here. Any other press
    // starts the dragger's tracking, which the move and release handlers continue.
    if (event->button() == Qt::LeftButton && startFrameMove(this))
        return;
    m_dragger.press(event);
}

void ViewMail::mouseMoveEvent(QMouseEvent *event)
{
    m_dragger.move(this, event);
}

void ViewMail::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragger.release(this, event);
}
