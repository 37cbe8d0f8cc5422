/*
 * A frameless, always-on-top dialog that shows the progress of a counted task for one account: a
 * bar from 0 to the total, a tip with the current count, and an animation when its file exists.
 * The caller drives it through slotUpdateByOneStep and slotUpdateTotalNum. Stepping past the
 * maximum emits signalProgressBarClosed and accepts, while Cancel or Close emits
 * signalCancelProgressBarManual and rejects; both endings reset the bar to 0. paintEvent draws the
 * style sheet's background itself.
 */
#include "app/ui/progressDialog.h"
#include "app/LogCategories.h"

#include "app/Language.h"
#include "ui_progressDialog.h"

#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QStyleOption>
#include <QProgressBar>
#include <QPushButton>

progressDialog::progressDialog(int total, const QString &account, QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::progressDialog)
    , m_total(total)
{
    m_ui->setupUi(this);
    // Widgets are found by their object names in the form.
    m_progressBar = findChild<QProgressBar *>(QStringLiteral("progressBar"));
    m_labelProgressTip = findChild<QLabel *>(QStringLiteral("labelProgressTip"));
    m_labelProgressBarTitle = findChild<QLabel *>(QStringLiteral("labelProgressBarTitle"));
    m_labelProgressMovie = findChild<QLabel *>(QStringLiteral("labelProgressMovie"));
    m_labelUserAccount = findChild<QLabel *>(QStringLiteral("labelUserAccount"));
    m_pushButtonCancel = findChild<QPushButton *>(QStringLiteral("pushButtonCancel"));
    m_pushButtonClose = findChild<QPushButton *>(QStringLiteral("pushButtonClose"));
    m_pushButtonMinimize = findChild<QPushButton *>(QStringLiteral("pushButtonMinimize"));

    connect(m_pushButtonCancel, &QPushButton::clicked, this, &progressDialog::slotFormClose);
    connect(m_pushButtonClose, &QPushButton::clicked, this, &progressDialog::slotFormClose);
    connect(m_pushButtonMinimize, &QPushButton::clicked, this, &progressDialog::slotPushButtonMinimizeClicked);

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    const QString title = Language::pair("progress_title", "progressTitle") + account;
    setWindowTitle(title);
    m_labelProgressBarTitle->setText(title);

    m_labelProgressMovie->setAlignment(Qt::AlignCenter);
    // The file is looked up relative to the current folder, and the dialog owns the movie because
    // the label does not.
    if (QFile::exists(QStringLiteral("Skin/shouqu.gif"))) {
        auto *movie = new QMovie(QStringLiteral("Skin/shouqu.gif"), QByteArray(), this);
        m_labelProgressMovie->setMovie(movie);
        movie->start();
    }
    // A total of 0 makes the very first step close the dialog.
    m_progressBar->setRange(0, total);
    m_progressBar->setValue(0);
    m_labelUserAccount->setText(account);
}

progressDialog::~progressDialog()
{
    delete m_ui;
}

void progressDialog::showTip()
{
    // The tip uses m_total, which slotUpdateTotalNum keeps equal to the bar's maximum.
    m_labelProgressTip->setText(Language::pair("progress_content", "progressContent")
                                    .arg(m_progressBar->value())
                                    .arg(m_total));
}

void progressDialog::slotUpdateByOneStep()
{
    // With a total of 3, the first three calls show 1, 2 and 3; the fourth finds 3+1 > 3 and ends
    // the dialog.
    if (m_progressBar->value() + 1 > m_progressBar->maximum()) {
        qCDebug(lcApp) << "update over";
        // The signal goes out before accept(), while the dialog is still open.
        Q_EMIT signalProgressBarClosed();
        m_progressBar->setValue(0);
        accept();
        return;
    }
    m_progressBar->setValue(m_progressBar->value() + 1);
    showTip();
}

void progressDialog::slotUpdateTotalNum(int total)
{
    m_progressBar->setRange(0, total);
    m_total = total;
    showTip();
}

void progressDialog::slotFormClose()
{
    // Listeners hear of the cancellation before reject() closes the dialog.
    Q_EMIT signalCancelProgressBarManual();
    m_progressBar->setValue(0);
    reject();
}

void progressDialog::slotPushButtonMinimizeClicked()
{
    showMinimized();
}

// A translucent window skips its background; draw the style sheet's white
// ourselves so the dialog is not see-through.
void progressDialog::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

