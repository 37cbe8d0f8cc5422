/*
 * Builds the popup from its form and places it just below the bottom edge of the primary screen's
 * available area, then animates its position up to rest. A single-shot use of the timer reverses
 * the same animation back down, and the end of that slide closes the dialog, which deletes it.
 * Presses on the two text labels are caught by the event filter and open a mail window for the
 * stored record.
 */
#include "app/ui/systemPopUpDialog.h"

#include "app/Language.h"
#include "browse/ui/ViewMail.h"
#include "ui_systemPopUpDialog.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

systemPopUpDialog::systemPopUpDialog(const QString &title, const QString &text, const QSqlRecord &record,
                                     const QString &account, QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::systemPopUpDialog)
    , m_record(record)
    , m_account(account)
{
    m_ui->setupUi(this);
    // The form must hold labels with these object names, because the pointers are used below
    // without a null check.
    m_labelUserName = findChild<QLabel *>(QStringLiteral("labelMailUserName"));
    m_labelSubject = findChild<QLabel *>(QStringLiteral("labelMailSubject"));
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonMailClose")), &QPushButton::clicked, this,
            &QWidget::close);
    m_labelUserName->setText(title);
    m_labelSubject->setText(text);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Language::pair("system_pop_title", "systemPopTitle"));
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    // For an available area of 1920x1040 and a 300x120 popup, it starts at (1620,1040), just out
    // of view, and slides over SlideMs to rest at (1620,920).
    const QSize area = availableSize();
    move(hiddenPosition(area.width(), area.height(), size()));
    m_animation = new QPropertyAnimation(this, "pos", this);
    m_animation->setDuration(SlideMs);
    m_animation->setStartValue(pos());
    m_animation->setEndValue(restingPosition(area.width(), area.height(), size()));
    m_animation->start();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &systemPopUpDialog::closeAnimation);
    // When StayMs runs out, closeAnimation runs and deletes the timer, so this timeout fires only
    // once.
    m_timer->start(StayMs);

    m_labelUserName->installEventFilter(this);
    m_labelSubject->installEventFilter(this);
}

systemPopUpDialog::~systemPopUpDialog()
{
    delete m_ui;
}

QSize systemPopUpDialog::availableSize() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024x768 area is assumed so the positions can still be computed.
    return screen ? screen->availableGeometry().size() : QSize(1024, 768);
}

QPoint systemPopUpDialog::restingPosition(int width, int height, const QSize &popup)
{
    return QPoint(width - popup.width(), height - popup.height());
}

QPoint systemPopUpDialog::hiddenPosition(int width, int height, const QSize &popup)
{
    return QPoint(width - popup.width(), height);
}

void systemPopUpDialog::closeAnimation()
{
    // The null check lets closeAnimation run a second time without touching a timer that is
    // already deleted.
    if (m_timer) {
        m_timer->stop();
        m_timer->disconnect();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    const QSize area = availableSize();
    // Restarting from the current position means a close during the slide-in turns back from
    // wherever the popup is.
    m_animation->stop();
    m_animation->setStartValue(pos());
    m_animation->setEndValue(hiddenPosition(area.width(), area.height(), size()));
    m_animation->setDuration(SlideMs);
    // Only the slide-down is tied to clearAll, so the finish of the slide-in leaves the popup
    // open.
    connect(m_animation, &QPropertyAnimation::finished, this, &systemPopUpDialog::clearAll);
    m_animation->start();
}

void systemPopUpDialog::clearAll()
{
    if (m_animation) {
        // Disconnecting stops a later finished signal from calling clearAll again, and deleteLater
        // keeps the animation from being deleted while it is still emitting finished.
        m_animation->disconnect(this);
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    // WA_DeleteOnClose, set in the constructor, makes this close destroy the dialog.
    close();
}

void systemPopUpDialog::slotShowViewMailForm()
{
    // m_viewMail is a QPointer, so lastViewMail returns null once that window is destroyed.
    m_viewMail = new ViewMail(m_record, m_account);
    m_viewMail->show();
}

bool systemPopUpDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A press on either label is consumed by returning true; every other event on them passes
    // through unchanged.
    if (watched == m_labelUserName || watched == m_labelSubject) {
        if (event->type() == QEvent::MouseButtonPress) {
            slotShowViewMailForm();
            return true;
        }
        return false;
    }
    return QDialog::eventFilter(watched, event);
}
