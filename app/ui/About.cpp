/*
 * Sets up the About dialog from its generated form and wires both of its buttons to close it. The
 * window is frameless and translucent, and it deletes itself when closed. The dialog also links to
 * the help page and picks its logo from the stored active language.
 */
#include "app/ui/About.h"

#include "app/HelpPage.h"
#include "app/Language.h"
#include "ui_About.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

About::About(QWidget *parent)
    : FramelessDialog(parent)
    , m_ui(new Ui::About)
{
    // setupUi must run first, because the findChild lookups below only find widgets that it
    // created.
    m_ui->setupUi(this);
    m_pushButtonAboutClose = findChild<QPushButton *>(QStringLiteral("pushButtonAboutClose"));
    m_pushButtonAboutCancel = findChild<QPushButton *>(QStringLiteral("pushButtonAboutCancel"));
    m_labelLogo = findChild<QLabel *>(QStringLiteral("labelLogo"));
    connect(m_pushButtonAboutClose, &QPushButton::clicked, this, &QDialog::close);
    connect(m_pushButtonAboutCancel, &QPushButton::clicked, this, &QDialog::close);

    setWindowTitle(Language::pair("about_title", "aboutTitle"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing the dialog frees it, so no caller may use its pointer after close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));

    // The link leads to the help page (shipped, or Help/Url).
    findChild<QLabel *>(QStringLiteral("labelNetAddress"))
        ->setText(QStringLiteral("<a href=\"%1\" style=\"color:#237bf8;\">%2</a>")
                      .arg(HelpPage::url().toString(QUrl::FullyEncoded).toHtmlEscaped(),
                           Language::pair("about_link_help", "aboutLinkHelp").toHtmlEscaped()));

    // The language is read straight from its settings file. A missing key reads as an empty
    // string, and logoStyle then picks the default logo.
    QSettings language(QString::fromLatin1(Language::SettingsFile), QSettings::IniFormat);
    m_labelLogo->setStyleSheet(logoStyle(language.value(QString::fromLatin1(Language::ActiveLangKey)).toString()));
}

About::~About()
{
    delete m_ui;
}

QString About::logoStyle(const QString &activeLanguage)
{
    const QString image = activeLanguage.endsWith(QLatin1String("_EN"))
        ? QStringLiteral("border-image:url(Skin/about_logo_EN.png);")
        : QStringLiteral("border-image:url(Skin/about_logo.png);");
    return QStringLiteral("QLabel{%1}").arg(image);
}

