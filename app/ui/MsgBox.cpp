/*
 * Builds a modal, frameless, always-on-top message box from its form, fills in the title, the text
 * and an icon chosen by number, and routes its buttons. Close and Cancel reject; OK goes through
 * slotPushButtonOKClicked, which in retrieve mode first emits signalOpenSecuritySettings and then
 * accepts. The box deletes itself when closed, so no caller may keep or delete the pointer
 * afterwards. iconPath maps kind numbers to files under Skin/, relative to the current folder, and
 * setIcon shows a .gif as an animation and anything else as a still picture.
 */
#include "app/ui/MsgBox.h"

#include "app/Language.h"
#include "ui_MsgBox.h"

#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMovie>
#include <QPushButton>

MsgBox::MsgBox(const QString &title, const QString &message, int iconKind, bool okOnly,
               bool retrieveMode, QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::MsgBox)
    , m_retrieveMode(retrieveMode)
{
    m_ui->setupUi(this);
    // Widgets are found by their object names in the form, so renaming one there breaks its lookup
    // here.
    m_pushButtonClose = findChild<QPushButton *>(QStringLiteral("pushButtonClose"));
    m_pushButtonOk = findChild<QPushButton *>(QStringLiteral("pushButtonOk"));
    m_pushButtonCancel = findChild<QPushButton *>(QStringLiteral("pushButtonCancel"));
    m_labelIcon = findChild<QLabel *>(QStringLiteral("labelIcon"));
    m_labelTitle = findChild<QLabel *>(QStringLiteral("labelTitle"));
    m_labelMessage = findChild<QLabel *>(QStringLiteral("labelMessage"));

    connect(m_pushButtonClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pushButtonOk, &QPushButton::clicked, this, &MsgBox::slotPushButtonOKClicked);
    connect(m_pushButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // A notice shown with show() frees itself on close, as does a question after exec() has
    // returned its result.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setWindowTitle(title);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    if (m_retrieveMode)
        m_pushButtonOk->setText(Language::pair("msgBox_retrieveSecurityCode", "msgBoxRetrieveSecurityCode"));

    // Only the label gets the two leading spaces; the window title keeps the text as given.
    m_labelTitle->setText(QStringLiteral("  ") + title);
    m_labelMessage->setText(message);

    if (okOnly) {
        m_pushButtonCancel->hide();
        m_pushButtonOk->setDefault(true);
        m_pushButtonOk->setFocus();
    } else {
        m_pushButtonCancel->show();
        // Enter answers No: a question never confirms by accident.
        m_pushButtonCancel->setDefault(true);
        m_pushButtonCancel->setFocus();
    }
    setIcon(iconKind);
}

MsgBox::~MsgBox()
{
    delete m_ui;
}

// Kinds 0 to 6 name files under Skin/, with 4 and 5 animated; any other number, such as -1 or 7,
// gives an empty string, which setIcon treats as no icon.
QString MsgBox::iconPath(int iconKind)
{
    switch (iconKind) {
    case 0: return QStringLiteral("Skin/information.png");
    case 1: return QStringLiteral("Skin/question.png");
    case 2: return QStringLiteral("Skin/warning.png");
    case 3: return QStringLiteral("Skin/critical.png");
    case 4: return QStringLiteral("Skin/fasong.gif");
    case 5: return QStringLiteral("Skin/jiami.gif");
    case 6: return QStringLiteral("Skin/success.png");
    default: return QString();
    }
}

void MsgBox::setIcon(int iconKind)
{
    const QString path = iconPath(iconKind);
    m_labelIcon->setAlignment(Qt::AlignCenter);
    // An unknown kind or a missing file leaves the label empty; the alignment is set before this
    // check either way.
    if (path.isEmpty() || !QFile::exists(path))
        return;
    if (path.endsWith(QLatin1String(".gif"))) {
        // The box owns the movie because the label does not take ownership of it.
        auto *movie = new QMovie(path, QByteArray(), this);
        m_labelIcon->setMovie(movie);
        movie->start();
    } else {
        m_labelIcon->setPixmap(QPixmap(path));
    }
}

// In retrieve mode the signal goes out before accept(), so its receivers run while the box is
// still open and before exec() returns Accepted.
void MsgBox::slotPushButtonOKClicked()
{
    if (m_retrieveMode)
        Q_EMIT signalOpenSecuritySettings();
    accept();
}

