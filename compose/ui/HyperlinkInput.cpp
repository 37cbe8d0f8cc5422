#include "compose/ui/HyperlinkInput.h"

#include "ui_HyperlinkInput.h"

#include <QIcon>
#include <QLineEdit>
#include <QPushButton>

HyperlinkInput::HyperlinkInput(QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::HyperlinkInput)
{
    m_ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));
    // Drawn like the program's other dialogs: its own title row and close
    // button, no system frame.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("HyperlinkInput"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#HyperlinkInput{background:white;border:1px solid #6f8ea8;}"
        "#labelHyperlinkTitle{color:#2d5198;font:bold 13px;}"
        // The skin's cross is white, drawn for the blue of a title bar.
        "#pushButtonClose{border-image:url(Skin/tervalin_close01.png);background:#2d5198;border-radius:3px;}"
        "#pushButtonClose:hover{border-image:url(Skin/tervalin_close02.png);}"));
    m_lineEdit = findChild<QLineEdit *>(QStringLiteral("lineEditHyperlink"));
    m_lineEdit->setText(QStringLiteral("http://"));
    m_lineEdit->setFocus();
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonOk")), &QPushButton::clicked, this,
            &HyperlinkInput::slotPushButtonOkClicked);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonCancel")), &QPushButton::clicked, this,
            &QDialog::reject);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonClose")), &QPushButton::clicked, this,
            &QDialog::reject);
}

HyperlinkInput::~HyperlinkInput()
{
    delete m_ui;
}

QString HyperlinkInput::linkHtml(const QString &url)
{
    // The address is data, not markup: quoted and escaped.
    const QString escaped = url.toHtmlEscaped();
    return QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped);
}

void HyperlinkInput::slotPushButtonOkClicked()
{
    if (m_lineEdit->text().isEmpty()) {
        reject();
        return;
    }
    m_url = m_lineEdit->text();
    accept();
}
