/*
 * Compose window: it fills the sender, address fields, subject, editor and a separate quote pane
 * from a stored record according to the compose mode. It sends through SendMailFlow, or saves a
 * draft, with the fields mailFields() gathers, and asks before closing when stateText() differs
 * from the state saved last. The editor and the quote have no scroll bars of their own:
 * layOutEditors() sizes both to their documents on one page inside a scroll area, and runs again
 * on every text change, resize and show. Screenshots come through a TransparentWindow and links
 * through HyperlinkInput, and both are inserted into the editor.
 */
#include "compose/ui/WriteMail.h"
#include "app/ClientEnvironment.h"
#include "app/LogCategories.h"

#include "accounts/ui/AddressCompleter.h"
#include "accounts/ui/LineEditMenu.h"
#include "accounts/MailRecordTable.h"
#include "accounts/getUserAccountInfo.h"
#include "app/ConfigSettings.h"
#include "app/ui/FrameHitTest.h"
#include "app/Language.h"
#include "app/ui/MsgBox.h"
#include "app/ui/AccessibleNames.h"
#include "browse/MailListRules.h"
#include "browse/ReadingPaneRules.h"
#include "component/MailHeaderCodec.h"
#include "compose/ui/HyperlinkInput.h"
#include "compose/ui/TransparentWindow.h"
#include "contacts/ui/contactSelection.h"
#include "retrieval/AttachmentStore.h"
#include "secure/ui/ServiceEnrollGate.h"
#include "secure/UserKeys.h"
#include "accounts/MailThreadIds.h"

#include "ui_WriteMail.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QRegularExpression>
#include <QSettings>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <iterator>

namespace {

QString tr2(const char *key, const char *dis)
{
    return Language::pair(key, dis);
}

// Backslashes count as separators too: "C:\mail\a.txt" gives "a.txt", and a path ending in a
// separator gives an empty name.
QString fileNameOf(const QString &path)
{
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).section(QLatin1Char('/'), -1);
}

// Floor for the editor's height in layOutEditors(), and its minimum height in replies and
// forwards.
constexpr int MinEditorHeight = 50;

} // namespace

// The steps depend on each other. The sender list is filled before fillFromRecord(), which falls
// back to the current sender as the writer's own address, and the saved state is taken only at the
// end, so the prefilled window counts as unchanged.
WriteMail::WriteMail(const QSqlRecord &record, ComposeMode mode, const QString &accountAddress, QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::WriteMail)
    , m_mode(mode)
    , m_accountAddress(accountAddress)
{
    m_ui->setupUi(this);
    setWindowTitle(tr2("writeMail_title", "writeMailTitle"));
    setWindowIcon(QIcon(QStringLiteral("Skin/desktop.ico")));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    // The window deletes itself when closed; result boxes that must outlive it are reparented
    // before close().
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);
    setObjectName(QStringLiteral("WriteMail"));
    setStyleSheet(QStringLiteral(
        "#WriteMail{border-image:url(Skin/tervalin_bj.png);}"
        "#pushButtonWriteMailMinimize{border-image:url(Skin/tervalin_minimize01.png);}"
        "#pushButtonWriteMailMinimize:hover{border-image:url(Skin/tervalin_minimize02.png);}"
        "#pushButtonWriteMailMaximize{border-image:url(Skin/tervalin_magnify01.png);}"
        "#pushButtonWriteMailMaximize:hover{border-image:url(Skin/tervalin_magnify02.png);}"
        "#pushButtonWriteMailClose{border-image:url(Skin/tervalin_close01.png);}"
        "#pushButtonWriteMailClose:hover{border-image:url(Skin/tervalin_close02.png);}"
        "#MyWindowTitle{background:#2d5198;}"
        "#labelWriteMailTitle{color:white;font:bold 14px;padding-left:4px;}"
        "#widgetWriteMailBody{background:white;}"
        "#toolButtonNewMessageSend,#toolButtonNewMessageSaveDraft,#toolButtonNewMessageAddAttachment,"
        "#toolButtonNewMessageInsertPic,#toolButtonNewMessageScreenShots,#pushButtonWriteMailSuperLink{"
        "border:1px solid transparent;border-radius:3px;padding:3px 8px;color:#2d5198;background:transparent;}"
        "#toolButtonNewMessageSend:hover,#toolButtonNewMessageSaveDraft:hover,#toolButtonNewMessageAddAttachment:hover,"
        "#toolButtonNewMessageInsertPic:hover,#toolButtonNewMessageScreenShots:hover,"
        "#pushButtonWriteMailSuperLink:hover{border-color:#6f8ea8;background:#eef2f8;}"
        "#toolButtonNewMessageSend:disabled{color:#9aa6b8;}"
        "#scrollAreaContents{border:1px solid #dbe1ea;background:white;}"
        "#scrollAreaWidgetContents{background:white;}"
        "#textBrowserNewMessageContent,#webViewNewMessageContent{border:none;}"));
    // The window draws its style sheet's background itself.
    setAttribute(Qt::WA_StyledBackground);

    m_send = findChild<QToolButton *>(QStringLiteral("toolButtonNewMessageSend"));
    m_encrypt = findChild<QCheckBox *>(QStringLiteral("checkBoxNewMessageEncrypt"));
    m_sender = findChild<QComboBox *>(QStringLiteral("comboBoxNewMessageSender"));
    m_to = findChild<QLineEdit *>(QStringLiteral("lineEditNewMessageReceiver"));
    m_cc = findChild<QLineEdit *>(QStringLiteral("lineEditNewMessageCC"));
    m_bcc = findChild<QLineEdit *>(QStringLiteral("lineEditNewMessageBCC"));
    m_subject = findChild<QLineEdit *>(QStringLiteral("lineEditNewMessageSubject"));
    m_editor = findChild<QTextEdit *>(QStringLiteral("textBrowserNewMessageContent"));
    m_quote = findChild<QTextEdit *>(QStringLiteral("webViewNewMessageContent"));
    m_scrollArea = findChild<QScrollArea *>(QStringLiteral("scrollAreaContents"));
    m_page = findChild<QWidget *>(QStringLiteral("scrollAreaWidgetContents"));
    m_attachments = findChild<QListWidget *>(QStringLiteral("listWidgetAddAttachment"));
    m_font = findChild<QFontComboBox *>(QStringLiteral("fontComboBoxWriteMail"));
    m_fontSize = findChild<QComboBox *>(QStringLiteral("comboBoxWriteMailFontSize"));
    m_bold = findChild<QToolButton *>(QStringLiteral("toolButtonWriteMailBold"));
    m_italic = findChild<QToolButton *>(QStringLiteral("toolButtonWriteMailItalic"));
    m_underline = findChild<QToolButton *>(QStringLiteral("toolButtonWriteMailUnderline"));
    m_colorLabel = findChild<QLabel *>(QStringLiteral("labelColor"));
    m_maximize = findChild<QPushButton *>(QStringLiteral("pushButtonWriteMailMaximize"));

    // Form captions in the active language.
    const struct { const char *name; const char *key; const char *dis; } captions[] = {
        {"labelWriteMailTitle", "writeMail_title", "writeMailTitle"},
        {"toolButtonNewMessageSend", "writeMail_send", "writeMailSend"},
        {"toolButtonNewMessageSaveDraft", "writeMail_save", "writeMailSave"},
        {"toolButtonNewMessageAddAttachment", "writeMail_attach", "writeMailAttach"},
        {"toolButtonNewMessageInsertPic", "writeMail_picture", "writeMailPicture"},
        {"toolButtonNewMessageScreenShots", "writeMail_screenShots", "writeMailScreenShots"},
        {"checkBoxNewMessageEncrypt", "writeMail_encrypt", "writeMailEncrypt"},
        {"labelNewMessageSender", "writeMail_from", "writeMailFrom"},
        {"labelNewMessageReceiver", "writeMail_to", "writeMailTo"},
        {"labelNewMessageCC", "writeMail_ccLabel", "writeMailCcLabel"},
        {"labelNewMessageBCC", "writeMail_bccLabel", "writeMailBccLabel"},
        {"labelNewMessageSubject", "writeMail_subjectLabel", "writeMailSubjectLabel"},
        {"pushButtonWriteMailSuperLink", "writeMail_hyperlink", "writeMailHyperlink"},
    };
    // A widget that is neither label nor button, or is not found (qobject_cast of null is null),
    // keeps its form text.
    for (const auto &c : captions) {
        QWidget *w = findChild<QWidget *>(QString::fromLatin1(c.name));
        const QString text = tr2(c.key, c.dis);
        if (auto *label = qobject_cast<QLabel *>(w))
            label->setText(text);
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            button->setText(text);
    }

    const std::pair<const char *, const char *> toolIcons[] = {
        {"toolButtonNewMessageSend", "Skin/writemail/tervalin_write_send.png"},
        {"toolButtonNewMessageSaveDraft", "Skin/writemail/tervalin_write_save.png"},
        {"toolButtonNewMessageAddAttachment", "Skin/writemail/tervalin_write_attach.png"},
        {"toolButtonNewMessageInsertPic", "Skin/writemail/tervalin_write_picture.png"},
        {"toolButtonNewMessageScreenShots", "Skin/writemail/tervalin_write_screenshot.png"},
        {"pushButtonWriteMailSuperLink", "Skin/writemail/tervalin_write_link.png"}};
    for (const auto &[name, icon] : toolIcons) {
        if (auto *button = findChild<QAbstractButton *>(QLatin1String(name)))
            button->setIcon(QIcon(QLatin1String(icon)));
    }

    m_attachments->setIconSize(QSize(25, 25));
    m_attachments->setSpacing(3);
    m_attachments->setDragEnabled(false);
    m_attachments->setResizeMode(QListView::Adjust);
    m_attachments->setContextMenuPolicy(Qt::CustomContextMenu);
    // Shown once the first attachment is added.
    m_attachments->hide();

    // Fonts.
    const QString family = tr2("writeMail_fontFamily", "writeMailFontFamily");
    m_editor->setFont(QFont(family, 10));
    m_font->setFontFilters(QFontComboBox::ScalableFonts);
    m_font->setCurrentFont(QFont(family));
    for (int size : QFontDatabase::standardSizes())
        m_fontSize->addItem(QString::number(size));
    // If 10 is not among the standard sizes, findText gives -1 and no size is selected.
    m_fontSize->setCurrentIndex(m_fontSize->findText(QStringLiteral("10")));
    m_colorLabel->setStyleSheet(QStringLiteral("background-color:black"));

    // Senders.
    getUserAccountInfo accounts;
    for (const QString &account : accounts.loadAccountList())
        m_sender->addItem(QIcon(MailListRules::accountIcon(account)), account);

    // The three pickers share one slot, which tells them apart by the sending button's object
    // name.
    for (const char *name : {"pushButtonReceiver", "pushButtonCC", "pushButtonBCC"})
        connect(findChild<QPushButton *>(QString::fromLatin1(name)), &QPushButton::clicked, this,
                &WriteMail::slotDisplayContactSelectForm);

    // On by default; a draft sets it from its own record in fillFromRecord().
    m_encrypt->setChecked(true);
    // The profile's picture folder is always a source; fillFromRecord() adds the record's folders
    // to it.
    m_pictureSources << QDir::currentPath() + QLatin1Char('/') + QLatin1String(PictureFolder);
    fillFromRecord(record);

    connect(m_sender, &QComboBox::currentTextChanged, this, &WriteMail::slotComboBoxNewMessageSenderTextChanged);
    const int senderIndex = m_sender->findText(accountAddress);
    if (senderIndex >= 0)
        m_sender->setCurrentIndex(senderIndex);
    // Called by hand so that keys are requested for the starting sender even when setCurrentIndex
    // changes nothing (the index found is already current, or the account is not listed).
    slotComboBoxNewMessageSenderTextChanged(m_sender->currentText());

    // Each address field completes into itself only.
    const QList<AddressCandidates::Candidate> known = AddressCandidates::known(m_sender->currentText().trimmed());
    for (QLineEdit *field : {m_to, m_cc, m_bcc}) {
        // One completer per field, each bound to its own field, so a chosen address lands only
        // where it was typed.
        auto *completer = new AddressCompleter(field, known, ConfigSettings::completionDomains(), this);
        connect(completer, &AddressCompleter::signalAddressChosen, this, &WriteMail::slotOnEmailChoosed);
        m_completers << completer;
        // Typing in any address field re-evaluates whether Send is enabled.
        connect(field, &QLineEdit::textChanged, this, &WriteMail::slotOnTextChanged);
    }
    for (QLineEdit *field : {m_to, m_cc, m_bcc, m_subject}) {
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(field, &QWidget::customContextMenuRequested, this, &WriteMail::slotLineEditCustomContextMenuRequested);
    }

    // The quote pane's wheel events are taken over in eventFilter() to scroll the whole page.
    m_quote->installEventFilter(this);
    // A click anywhere on the body page below the text writes into the text.
    m_page->installEventFilter(this);
    // The viewport's clicks and resizes are handled in eventFilter() as well.
    m_scrollArea->viewport()->installEventFilter(this);
    // The outer scroll area does all the scrolling; layOutEditors() makes the editor and the quote
    // as tall as their text.
    m_quote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_quote->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page is often taller than the editor and the quote: they stay at
    // its top instead of being spread over it.
    if (auto *pageLayout = qobject_cast<QBoxLayout *>(m_page->layout()))
        pageLayout->addStretch();
    // Starting sizes before the window is laid out; layOutEditors() corrects the page on show and
    // on resize.
    m_scrollArea->resize(881, 235);
    m_page->setMinimumSize(875, 230);

    connect(m_send, &QToolButton::clicked, this, &WriteMail::slotNewMessageSendButtonClicked);
    // Ctrl+Return sends, as in other mail programs: through the button, so
    // a disabled button (a send under way) sends nothing.
    auto *sendAction = new QAction(this);
    sendAction->setObjectName(QStringLiteral("actionWriteMailSend"));
    sendAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    sendAction->setShortcutContext(Qt::WindowShortcut);
    addAction(sendAction);
    connect(sendAction, &QAction::triggered, m_send, [send = m_send] {
        if (send->isEnabled())
            send->click();
    });
    AccessibleNames::nameButtons(this);
    // Tab walks the fields in the order they are filled in; the pickers and
    // the formatting tools stay reachable after them.
    const char *const fieldOrder[] = {"comboBoxNewMessageSender", "lineEditNewMessageReceiver", "lineEditNewMessageCC",
                                      "lineEditNewMessageBCC", "lineEditNewMessageSubject", "textBrowserNewMessageContent"};
    // Each pair of neighbours is linked; a name that is not found breaks only its own two links.
    for (size_t i = 1; i < std::size(fieldOrder); ++i) {
        QWidget *before = findChild<QWidget *>(QLatin1String(fieldOrder[i - 1]));
        QWidget *after = findChild<QWidget *>(QLatin1String(fieldOrder[i]));
        if (before && after)
            setTabOrder(before, after);
    }
    connect(findChild<QToolButton *>(QStringLiteral("toolButtonNewMessageSaveDraft")), &QToolButton::clicked, this,
            &WriteMail::slotNewMessageSaveDraftButtonClicked);
    connect(findChild<QToolButton *>(QStringLiteral("toolButtonNewMessageAddAttachment")), &QToolButton::clicked,
            this, &WriteMail::slotNewMessageAddAttachmentButtonClicked);
    connect(findChild<QToolButton *>(QStringLiteral("toolButtonNewMessageInsertPic")), &QToolButton::clicked, this,
            &WriteMail::slotNewMessageInsertPicButtonClicked);
    connect(findChild<QToolButton *>(QStringLiteral("toolButtonNewMessageScreenShots")), &QToolButton::clicked,
            this, &WriteMail::slotNewMessageScreenShotsButtonClicked);
    connect(m_font, &QFontComboBox::currentTextChanged, this, &WriteMail::slotFontComboBoxWriteMailClicked);
    connect(m_fontSize, &QComboBox::currentTextChanged, this, &WriteMail::slotComboBoxWriteMailFontSizeClicked);
    connect(m_bold, &QToolButton::clicked, this, &WriteMail::slotToolButtonWriteMailBoldClicked);
    connect(m_italic, &QToolButton::clicked, this, &WriteMail::slotToolButtonWriteMailItalicClicked);
    connect(m_underline, &QToolButton::clicked, this, &WriteMail::slotToolButtonWriteMailUnderlineClicked);
    connect(findChild<QToolButton *>(QStringLiteral("toolButtonWriteMailColor")), &QToolButton::clicked, this,
            &WriteMail::slotToolButtonWriteMailColorClicked);
    // Keeps the toolbar showing the format at the cursor.
    connect(m_editor, &QTextEdit::currentCharFormatChanged, this, &WriteMail::slotCurrentFormatChanged);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonWriteMailSuperLink")), &QPushButton::clicked, this,
            &WriteMail::slotpushButtonWriteMailSuperLinkClicked);
    // Both documents change height with their text, so every edit lays out the page again.
    connect(m_editor, &QTextEdit::textChanged, this, &WriteMail::slotTextBrowserInputChanged);
    connect(m_quote, &QTextEdit::textChanged, this, &WriteMail::slotTextBrowserInputChanged);
    connect(m_attachments, &QWidget::customContextMenuRequested, this, &WriteMail::slotCustomContextMenuRequested);
    connect(m_maximize, &QPushButton::clicked, this, &WriteMail::slotPushButtonWriteMailMaximizeClicked);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonWriteMailMinimize")), &QPushButton::clicked, this,
            &QWidget::showMinimized);
    connect(findChild<QPushButton *>(QStringLiteral("pushButtonWriteMailClose")), &QPushButton::clicked, this,
            &QWidget::close);

    // Send starts enabled only if the record or the mode filled an address field.
    updateSendButton();
    resize(900, 640);
    layOutEditors();
    m_savedState = stateText();
}

WriteMail::~WriteMail()
{
    // The capture window is created without a parent, so one still open is removed here.
    if (m_capture)
        m_capture->deleteLater();
    delete m_ui;
}

// Empty content yields no quote at all, which fillFromRecord() takes as nothing to show. The
// record's fields are HTML-escaped into a header block, while the content is kept as HTML. The
// first arg() fills %1 to %8 with eight strings, and the second fills %9, the lowest placeholder
// left, with the subject.
QString WriteMail::quoteHtml(const QSqlRecord &record)
{
    const QString content = record.value(QStringLiteral("content")).toString();
    if (content.isEmpty())
        return QString();
    const QString family = tr2("writeMail_fontFamily", "writeMailFontFamily");
    auto esc = [&record](const char *column) { return record.value(QLatin1String(column)).toString().toHtmlEscaped(); };
    const QString header =
        QStringLiteral(
            "<blockquote style=\"margin-top: 0px; margin-bottom: 0px; margin-left: 3px; margin-right: 5px;\">"
            "<div>&nbsp;</div><div style=\"border:none;border-top:solid #B5C4DF 1.0pt;padding:3.0pt 0cm 0cm 0cm\">"
            "<div style=\"PADDING-RIGHT: 1px; PADDING-LEFT: 1px; FONT-SIZE: 14px;FONT-FAMILY:%1;COLOR:#000000; "
            "BACKGROUND: #efefef; PADDING-BOTTOM: 8px; PADDING-TOP: 8px\"><div><b>%2</b>&nbsp;%3</div>"
            "<div><b>%4</b>&nbsp;%5</div><div><b>%6</b>&nbsp;%7</div><div><b>%8</b>&nbsp;%9</div></div></div>"
            "</blockquote>")
            .arg(family, tr2("writeMail_sender", "writeMailSender"), esc("sendercomplete"),
                 tr2("writeMail_receiver", "writeMailReceiver"), esc("receiver"), tr2("writeMail_date", "writeMailDate"),
                 // The weekday in the writer's language, as the labels are.
                 ReadingPaneRules::localWeekday(record.value(QStringLiteral("date")).toString()).toHtmlEscaped(),
                 tr2("writeMail_subject", "writeMailSubject"))
            .arg(esc("subject"));
    QString body = content;
    // Only this exact, case-sensitive spelling of the font style is replaced, with the language's
    // font family.
    body.replace(QStringLiteral("FONT-FAMILY:tahoma"), QStringLiteral("FONT-FAMILY:") + family);
    return header + QStringLiteral("<br>") + body;
}

QString WriteMail::attachmentIconName(const QString &fileName)
{
    // The extension is what follows the last dot, lower-cased. "Report.PDF" gives the pdf icon and
    // "photo.jpeg" the shared picture icon; "data.tar.gz" and a name without a dot give the
    // default one.
    const QString ext = fileName.section(QLatin1Char('.'), -1).toLower();
    static const QStringList pictures = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("bmp"),
                                         QStringLiteral("jpeg")};
    static const QStringList known = {QStringLiteral("html"), QStringLiteral("mp3"), QStringLiteral("pdf"),
                                      QStringLiteral("psd"), QStringLiteral("rar"), QStringLiteral("txt"),
                                      QStringLiteral("doc"), QStringLiteral("xls"), QStringLiteral("ppt"),
                                      QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx")};
    if (!fileName.contains(QLatin1Char('.')))
        return QStringLiteral("tervalin_Details_default.png");
    if (pictures.contains(ext))
        return QStringLiteral("tervalin_Details_png.png");
    if (known.contains(ext))
        return QStringLiteral("tervalin_Details_") + ext + QStringLiteral(".png");
    return QStringLiteral("tervalin_Details_default.png");
}

QStringList WriteMail::completionsFor(const QString &text, const QStringList &domains)
{
    QString kept = text;
    if (kept.contains(QLatin1Char(';')))
        kept = kept.section(QLatin1Char(';'), -1);
    if (kept.contains(QLatin1Char('@')))
        kept = kept.section(QLatin1Char('@'), 0, 0);
    QStringList rows;
    // Each is inserted at the top, so the last domain comes first.
    for (const QString &domain : domains)
        rows.prepend(kept + domain);
    return rows;
}

namespace {

// An address list entry, its display name quoted when it needs it.
QString entryText(const MailHeaderCodec::Mailbox &box)
{
    const QString name = box.name.trimmed();
    if (name.isEmpty())
        return box.address;
    static const QRegularExpression special(QStringLiteral("[\\\\\"(),.:;<>@\\[\\]]"));
    if (!name.contains(special))
        return name + QStringLiteral(" <") + box.address + QLatin1Char('>');
    QString quoted = name;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + quoted + QStringLiteral("\" <") + box.address + QLatin1Char('>');
}

} // namespace

QString WriteMail::withoutAddresses(const QString &list, const QStringList &ownAddresses)
{
    // The same filter with no sender: own addresses and repeats within the list are dropped.
    return replyAllRecipients(list, QString(), ownAddresses);
}

QString WriteMail::replyAllRecipients(const QString &receivers, const QString &senderComplete,
                                      const QStringList &ownAddresses)
{
    QSet<QString> seen;
    for (const QString &own : ownAddresses)
        seen.insert(own.trimmed().toLower());
    QStringList entries;
    for (const QString &list : {receivers, senderComplete}) {
        for (const MailHeaderCodec::Mailbox &box : MailHeaderCodec::parseAddressList(list.toUtf8())) {
            const QString key = box.address.trimmed().toLower();
            if (key.isEmpty() || seen.contains(key))
                continue;
            seen.insert(key);
            entries << entryText(box);
        }
    }
    return entries.join(QLatin1Char(';'));
}

void WriteMail::fillFromRecord(const QSqlRecord &record)
{
    auto value = [&record](const char *column) { return record.value(QLatin1String(column)).toString(); };
    // A new mail quotes nothing, a draft reopens its own stored content, and the other modes quote
    // the record under a header.
    const QString quote = m_mode == NewMail ? QString() : (m_mode == EditDraft ? value("content") : quoteHtml(record));
    const QString type = value("contenttype").toLower();
    // A draft always counts as HTML, so its stored content reopens in the quote pane and the
    // editor starts empty.
    const bool html = type == QLatin1String("text/html") || type.contains(QLatin1String("multipart"))
                      || m_mode == EditDraft;
    // Without an HTML original, the quote (if there is one) goes into the editor as part of the
    // writer's own text, and the quote pane stays hidden.
    if (quote.isEmpty() || !html) {
        m_quote->hide();
        if (!quote.isEmpty())
            m_editor->setHtml(quote);
    } else {
        m_quoteHtml = quote;
        m_quote->setHtml(quote);
        // Unless the writer edits it, the quote goes out as it came in, not
        // as the editor would rewrite it.
        m_quote->document()->setModified(false);
    }
    if (m_mode == Reply || m_mode == ReplyAll) {
        m_inReplyTo = value("messageid");
        // References are whitespace-separated ids; empty pieces are dropped.
        m_references = value("references").split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (m_inReplyTo.isEmpty() && !value("mailid").isEmpty()) {
            // A list row holds no ids: they are kept beside it when it came in.
            const MailThreadIds::Ids ids =
                MailThreadIds(getUserAccountInfo::openAccountDatabase(m_accountAddress)).of(value("mailid"));
            m_inReplyTo = ids.messageId;
            m_references = ids.references;
        }
    }
    // The writer's own address, left out of a reply to all: the account the window was opened for,
    // or else the sender chosen at start.
    const QStringList own{m_accountAddress.trimmed().isEmpty() ? m_sender->currentText().trimmed()
                                                               : m_accountAddress.trimmed()};
    const QString replyPrefix = tr2("writeMail_reply", "writeMailReply");
    switch (m_mode) {
    case NewMail:
        // A new mail may come with a receiver already in its record.
        m_to->setText(value("receiver"));
        break;
    case Reply:
        // A plain reply goes to the original sender and keeps the copy list as it was.
        m_to->setText(value("sendercomplete"));
        m_cc->setText(value("cc"));
        m_subject->setText(replyPrefix + value("subject"));
        break;
    case ReplyAll:
        m_to->setText(replyAllRecipients(value("receiver"), value("sendercomplete"), own));
        m_cc->setText(withoutAddresses(value("cc"), own));
        m_subject->setText(replyPrefix + value("subject"));
        break;
    case Forward:
        m_subject->setText(tr2("writeMail_forward", "writeMailForward") + value("subject"));
        // Attachment paths are stored one per line, separated by "\r\n".
        addAttachments(value("attachment").split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
        break;
    case EditDraft:
        m_to->setText(value("receiver"));
        m_cc->setText(value("cc"));
        m_bcc->setText(value("bcc"));
        m_subject->setText(value("subject"));
        m_draftMailId = value("mailid");
        addAttachments(value("attachment").split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
        // Only "1", or "true" in any case, keeps encryption on; any other value turns it off.
        m_encrypt->setChecked(value("isencrypt") == QLatin1String("1")
                              || value("isencrypt").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
        break;
    }
    if (m_mode == Reply || m_mode == ReplyAll || m_mode == Forward)
        m_editor->setMinimumHeight(MinEditorHeight);
    // The record's own files may go along with it: pictures of an answered
    // or forwarded mail sit next to its attachments in the store.
    // A draft's attachments may be any file of the writer's; only those of
    // a forwarded mail, in the store, bring their folder along.
    if (m_mode != NewMail) {
        const QString store = QDir::currentPath() + QLatin1Char('/') + QLatin1String(AttachmentStore::DownloadFolder);
        m_pictureSources << store + QLatin1Char('/') + value("mailid");
        for (const QString &path : value("attachment").split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            const QString folder = QFileInfo(path).absolutePath();
            // For a draft, a folder outside the store is not added; the other modes add the folder
            // of every attachment.
            if (m_mode != EditDraft || folder.startsWith(store + QLatin1Char('/')))
                m_pictureSources << folder;
        }
        // Several attachments often share a folder; each folder is listed once.
        m_pictureSources.removeDuplicates();
    }
}

void WriteMail::fillFromLink(const MailtoLink::Fields &fields)
{
    // The link's fields replace whatever the record filled in.
    m_to->setText(fields.to);
    m_cc->setText(fields.cc);
    m_bcc->setText(fields.bcc);
    m_subject->setText(fields.subject);
    if (!fields.body.isEmpty()) {
        QTextCursor cursor(m_editor->document());
        cursor.movePosition(QTextCursor::Start);
        // The body goes in as plain text at the start of the editor, ahead of anything already
        // there.
        cursor.insertText(fields.body);
    }
    updateSendButton();
    layOutEditors();
    // What the link filled in is not the writer's text: closing it
    // untouched asks nothing.
    m_savedState = stateText();
}

SendMailFlow::Mail WriteMail::mailFields() const
{
    // Everything SendMailFlow needs to send or save, read from the widgets at this moment.
    SendMailFlow::Mail mail;
    mail.sender = m_sender->currentText();
    mail.to = m_to->text();
    mail.cc = m_cc->text();
    mail.bcc = m_bcc->text();
    mail.subject = m_subject->text();
    mail.html = m_editor->toHtml();
    // A hidden quote (a plain original, or none) adds nothing: its text, if any, is already in the
    // editor.
    if (!m_quote->isHidden() && !m_quoteHtml.isEmpty()) {
        // An untouched quote goes out as the original HTML; once edited, it goes out as the pane's
        // own HTML.
        const QString quote = m_quote->document()->isModified() ? m_quote->toHtml() : m_quoteHtml;
        // Inside the written document's body, so the mail stays one page.
        const qsizetype bodyEnd = mail.html.lastIndexOf(QLatin1String("</body>"), -1, Qt::CaseInsensitive);
        if (bodyEnd >= 0)
            mail.html.insert(bodyEnd, quote);
        else
            mail.html += quote;
    }
    mail.inReplyTo = m_inReplyTo;
    mail.references = m_references;
    mail.attachments = m_attachmentPaths;
    mail.pictureSources = m_pictureSources;
    mail.encrypt = m_encrypt->isChecked();
    // The window's one kind of encryption: OpenPGP, which only the
    // recipients open (the written format stays with mailctl --format).
    mail.openPgp = mail.encrypt;
    mail.forward = m_mode == Forward;
    // Empty unless the window edits a draft or has saved one; saveDraft() sets it.
    mail.draftMailId = m_draftMailId;
    return mail;
}

void WriteMail::appendAttachmentItem(const QString &path)
{
    // The row's text is the bare file name, which is also what deleting an attachment matches on.
    const QString name = fileNameOf(path);
    // The icon is loaded from Skin/attach under the working directory and scaled to 25 by 25.
    auto *item = new QListWidgetItem(
        QIcon(QPixmap(QDir::currentPath() + QStringLiteral("/Skin/attach/") + attachmentIconName(name))
                  .scaled(25, 25)),
        name);
    item->setToolTip(name);
    item->setSizeHint(QSize(180, 25));
    m_attachments->addItem(item);
}

void WriteMail::addAttachments(const QStringList &paths)
{
    for (const QString &path : paths) {
        // Blank paths are skipped; a repeated path is kept and gets a row of its own.
        if (path.trimmed().isEmpty())
            continue;
        m_attachmentPaths << path;
        appendAttachmentItem(path);
    }
    // Only shown here, never hidden; rebuildAttachmentList() and dropEvent() hide the list when it
    // is empty.
    if (!m_attachmentPaths.isEmpty())
        m_attachments->show();
    layOutEditors();
}

void WriteMail::rebuildAttachmentList()
{
    // Redraws every row from m_attachmentPaths, which stays the one list the mail is built from.
    m_attachments->clear();
    for (const QString &path : std::as_const(m_attachmentPaths))
        appendAttachmentItem(path);
    m_attachments->setVisible(!m_attachmentPaths.isEmpty());
}

void WriteMail::insertPictures(const QStringList &paths)
{
    for (const QString &path : paths) {
        // A copy in the profile: a draft keeps its pictures, and sending
        // takes pictures only from the writer's own (SendMailFlow::Mail).
        const QString kept = keepPicture(path);
        // A picture that could not be copied is skipped, and the rest still go in.
        if (kept.isEmpty())
            continue;
        // Each picture becomes an img at the cursor, its src the copy's file URL, escaped for the
        // attribute.
        m_editor->textCursor().insertHtml(QStringLiteral("<img src=\"%1\"/>")
                                              .arg(QUrl::fromLocalFile(kept).toString().toHtmlEscaped()));
    }
}

QString WriteMail::keepPicture(const QString &path)
{
    const QFileInfo source(path);
    // Anything but an existing file yields an empty string.
    if (!source.isFile())
        return QString();
    // Each picture gets a folder of its own, named by a new mail id. Two pictures with the same
    // file name therefore never meet, and QFile::copy, which does not overwrite, finds no file at
    // the target.
    const QString folder = QDir::currentPath() + QLatin1Char('/') + QLatin1String(PictureFolder) + QLatin1Char('/')
        + MailRecordTable::newMailId();
    const QString kept = folder + QLatin1Char('/') + source.fileName();
    // A failed folder or copy is logged and returns empty, which insertPictures() skips.
    if (!QDir().mkpath(folder) || !QFile::copy(source.filePath(), kept)) {
        qCDebug(lcCompose) << "picture not kept:" << path;
        return QString();
    }
    return kept;
}

void WriteMail::insertHyperlink(const QString &url)
{
    // The link goes in at the cursor. The cursor then moves to the document's end, and the
    // window's chosen format is merged there, so what is typed next takes that format.
    m_editor->textCursor().insertHtml(HyperlinkInput::linkHtml(url));
    m_editor->moveCursor(QTextCursor::End);
    m_editor->mergeCurrentCharFormat(m_charFormat);
}

QString WriteMail::insertCapture(const QRect &area)
{
    // The invalid rectangle computeCaptureRect() gives for a drag without extent has left -1, and
    // is refused here as well.
    if (area.left() < 0 || !area.isValid())
        return QString();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QString();
    // Window id 0 grabs the whole desktop, cut to the rectangle, so the veil must already be off
    // the screen.
    const QPixmap shot = screen->grabWindow(0, area.left(), area.top(), area.width(), area.height());
    QDir().mkpath(QDir::currentPath() + QStringLiteral("/tmp"));
    // The shot is saved under tmp, named by a new mail id, and then copied into the picture folder
    // by insertPictures(). The returned path is the tmp file; it is empty when saving fails.
    const QString path = QDir::currentPath() + QStringLiteral("/tmp/") + MailRecordTable::newMailId()
                         + QStringLiteral(".png");
    if (!shot.save(path, "png"))
        return QString();
    insertPictures({path});
    return path;
}

void WriteMail::updateSendButton()
{
    // Any text counts; addresses are not checked here.
    m_send->setEnabled(!m_to->text().isEmpty() || !m_cc->text().isEmpty() || !m_bcc->text().isEmpty());
}

void WriteMail::showBox(const QString &title, const QString &text, int iconKind)
{
    // At most one result box at a time: one still showing is closed first.
    if (m_resultBox && m_resultBox->isVisible())
        m_resultBox->close();
    m_resultBox = new MsgBox(title, text, iconKind, true, false, this);
    // Deletes itself on close, so the window never deletes it.
    m_resultBox->setAttribute(Qt::WA_DeleteOnClose);
    m_resultBox->show();
}

void WriteMail::slotNewMessageSendButtonClicked()
{
    // The flow runs inside this call and events are processed during it (the size question's
    // exec(), the progress box), so a second click or Ctrl+Return arriving then returns at once.
    if (m_sending)
        return;
    const SendMailFlow::Mail mail = mailFields();
    // The keys of a mail in the written format come from the service, which
    // serves only an enrolled device: such a send enrolls the account first.
    if (mail.encrypt && !mail.openPgp && !ServiceEnrollGate::ensureEnrolled(mail.sender.trimmed(), this))
        return;
    m_sending = true;
    SendMailFlow flow(ClientEnvironment::fromConfig());
    // The keys fetched earlier are handed over only when they belong to this very sender and hold
    // a public key.
    if (m_keysFor == mail.sender.trimmed() && !m_keys.publicKeyText.isEmpty())
        flow.setKeys(m_keys);
    // flow and mail are captured by reference: both live until this function returns, and the
    // connections end with the flow.
    connect(&flow, &SendMailFlow::signalSizeQuestion, this, [this, &flow](qint64) {
        // A MsgBox deletes itself when it closes: never one on the stack.
        auto *ask = new MsgBox(tr2("msg_title_tip", "msgTitleTip"),
                               tr2("msg_content_attachIsTooBig", "msgContentAttachIsTooBig"), 1, false, false, this);
        // Any answer but 1 tells the flow to decline the size.
        if (ask->exec() != 1)
            flow.declineSize();
    });
    connect(&flow, &SendMailFlow::signalProgress, this, [this, &mail](SendMailFlow::Stage stage) {
        // Only the Composing stage shows the sending box; the other stages change nothing here.
        if (stage != SendMailFlow::Composing)
            return;
        showBox(tr2("msg_title_tip", "msgTitleTip"),
                mail.encrypt ? tr2("msg_content_encryptMailIsSending", "msgContentEncryptMailIsSending")
                             : tr2("msg_content_normalMailIsSending", "msgContentNormalMailIsSending"),
                mail.encrypt ? 5 : 4);
        // Up to 10 ms of events without user input, so the box gets painted while the flow holds
        // the thread.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    });
    connect(&flow, &SendMailFlow::signalDeleteCurrentRecord, this, &WriteMail::signalDeleteCurrentRecord);
    flow.run(mail);
    // Cleared before the result is shown, so a failed send can be retried from the same window.
    m_sending = false;

    const QString error = tr2("msg_title_error", "msgTitleError");
    switch (flow.outcome()) {
    case SendMailFlow::Sent: {
        showBox(tr2("msg_title_tip", "msgTitleTip"), tr2("msg_content_sendSuccess", "msgContentSendSuccess"), 6);
        // The box outlives the window for its three seconds.
        MsgBox *box = m_resultBox;
        // Without a parent the box survives the window, which deletes itself on close. The timer
        // closes the box after 3 seconds; its call is tied to the box and is dropped if the box is
        // gone first.
        box->setParent(nullptr, box->windowFlags());
        box->show();
        QTimer::singleShot(3000, box, &QWidget::close);
        // The sent mail is not a draft to save: the window closes without asking.
        m_closeWithoutAsking = true;
        close();
        return;
    }
    case SendMailFlow::SizeDeclined:
    case SendMailFlow::Busy:
        // A declined or busy send needs no message: only the sending box, if it is up, is closed.
        if (m_resultBox)
            m_resultBox->close();
        return;
    case SendMailFlow::NoPassword:
        showBox(error, tr2("msg_content_noStoredPassword", "msgContentNoStoredPassword").arg(mail.sender.trimmed()), 3);
        return;
    case SendMailFlow::NoKey:
        // For OpenPGP, the recipients without a key are named, comma-separated; otherwise a
        // general message is shown.
        if (mail.openPgp && !flow.recipientsWithoutKey().isEmpty())
            showBox(error,
                    tr2("msg_content_noOpenPgpKey", "msgContentNoOpenPgpKey")
                        .arg(flow.recipientsWithoutKey().join(QStringLiteral(", "))),
                    3);
        else
            showBox(error, tr2("msg_content_noKey", "msgContentNoKey"), 3);
        return;
    case SendMailFlow::KeyFailed:
        showBox(tr2("msg_title_tip", "msgTitleTip"),
                tr2("msg_content_rsaEncryptFailed", "msgContentRsaEncryptFailed"), 3);
        return;
    case SendMailFlow::FileWriteFailed:
        showBox(error, tr2("msg_content_openFailed", "msgContentOpenFailed"), 3);
        return;
    case SendMailFlow::CannotConnect:
        showBox(error, tr2("msg_content_connectServerFailed", "msgContentConnectServerFailed"), 3);
        return;
    case SendMailFlow::CertificateFailed:
        // The message names the host whose certificate failed.
        showBox(error, tr2("msg_content_certificateFailed", "msgContentCertificateFailed").arg(flow.serverHost()), 3);
        return;
    case SendMailFlow::LoginFailed:
        showBox(error, tr2("msg_content_logginFailed", "msgContentLogginFailed"), 3);
        return;
    case SendMailFlow::SendFailed:
        showBox(error, tr2("msg_content_sendfail", "msgContentSendFail"), 3);
        return;
    }
}

bool WriteMail::saveDraft()
{
    const SendMailFlow::Mail mail = mailFields();
    // A draft keeps its id across saves, so saving again overwrites the same record instead of
    // adding one.
    const QString id = m_draftMailId.isEmpty() ? MailRecordTable::newMailId() : m_draftMailId;
    if (!SendMailFlow::saveMailRecord(mail, id, false)) {
        showBox(tr2("msg_title_error", "msgTitleError"), tr2("msg_content_saveFailed", "msgContentSaveFailed"), 3);
        return false;
    }
    // Remembered only after a save that worked; the saved state then equals the current one.
    m_draftMailId = id;
    m_savedState = stateText();
    return true;
}

QString WriteMail::stateText() const
{
    // The NUL separator keeps neighbouring values apart, so "ab" then "c" and "a" then "bc" stay
    // different. The quote counts only once edited, matching mailFields(), which sends the
    // original otherwise; inserted pictures count through the editor's HTML.
    return QStringList{m_to->text(), m_cc->text(), m_bcc->text(), m_subject->text(), m_editor->toHtml(),
                       m_quote->document()->isModified() ? m_quote->toHtml() : QString(),
                       m_attachmentPaths.join(QLatin1Char('\n'))}
        .join(QChar(0));
}

bool WriteMail::hasUnsavedChanges() const
{
    // Compared against the state taken at construction, after link filling, or at the last
    // successful save.
    return stateText() != m_savedState;
}

void WriteMail::slotNewMessageSaveDraftButtonClicked()
{
    if (!saveDraft())
        return;
    showBox(tr2("msg_title_tip", "msgTitleTip"), tr2("msg_content_saveSuccess", "msgContentSaveSuccess"), 0);
    // The window closes right after; the box, made top-level, stays until it is dismissed.
    MsgBox *box = m_resultBox;
    box->setParent(nullptr, box->windowFlags());
    box->show();
    // Nothing is unsaved at this point, so closeEvent() asks nothing.
    close();
}

void WriteMail::slotNewMessageAddAttachmentButtonClicked()
{
    // A cancelled dialog gives an empty list, which adds nothing but still lays out the page
    // again.
    addAttachments(QFileDialog::getOpenFileNames(this));
}

void WriteMail::slotNewMessageInsertPicButtonClicked()
{
    // The dialog starts in ./Data/ and lists only these picture types.
    insertPictures(QFileDialog::getOpenFileNames(this, QStringLiteral("Open"), QStringLiteral("./Data/"),
                                                 QStringLiteral("Images (*.bmp *.jpg *.jpeg *.png)")));
}

void WriteMail::slotNewMessageScreenShotsButtonClicked()
{
    // One capture at a time: a second click while the veil is up does nothing.
    if (m_capture)
        return;
    // Parentless, so it covers the screen as a window of its own; slotScreenShotDoCut() and the
    // destructor delete it.
    m_capture = new TransparentWindow;
    m_capture->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Half opaque, so the screen shows through while the rectangle is dragged.
    m_capture->setWindowOpacity(0.5);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        m_capture->setGeometry(screen->geometry());
    connect(m_capture.data(), &TransparentWindow::WindowClosed, this, &WriteMail::slotScreenShotDoCut);
    m_capture->showFullScreen();
}

void WriteMail::slotScreenShotDoCut()
{
    // The corners are read from TransparentWindow's statics, which the drag that just ended has
    // set.
    const QRect area =
        TransparentWindow::computeCaptureRect(TransparentWindow::captureStart(), TransparentWindow::captureEnd());
    // left() is -1 when the drag had no width or no height, and nothing is grabbed then.
    if (area.left() >= 0) {
        // The veil must be gone from the screen before the grab.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        insertCapture(area);
    }
    if (m_capture)
        m_capture->deleteLater();
    m_capture = nullptr;
}

void WriteMail::slotComboBoxNewMessageSenderTextChanged(const QString &text)
{
    // An empty sender asks for no keys.
    if (text.isEmpty())
        return;
    // A new request on every sender change, parented to the window so that an unanswered one goes
    // with it.
    auto *keys = new UserKeys(ClientEnvironment::fromConfig(), this);
    connect(keys, &UserKeys::signalUserKeysReplied, this, [this, keys, text](bool granted) {
        // Keys are kept only when granted, labelled with the sender they are for; sending uses
        // them only when that label equals the sender being sent from.
        if (granted) {
            m_keys = UserKeys::keyPair();
            m_keysFor = text;
        }
        keys->deleteLater();
    });
    keys->requestUserKeys(text);
}

void WriteMail::slotOnTextChanged(const QString &)
{
    updateSendButton();
}

void WriteMail::slotOnEmailChoosed(const QString &)
{
    // The completer wrote the address into its own field.
    updateSendButton();
}

void WriteMail::mergeFormat(const QTextCharFormat &format)
{
    // m_charFormat collects every toolbar choice made so far. All of it is merged into the
    // selection or the cursor's format each time, and insertHyperlink() reuses it.
    m_charFormat.merge(format);
    m_editor->mergeCurrentCharFormat(m_charFormat);
}

void WriteMail::slotFontComboBoxWriteMailClicked(const QString &family)
{
    QTextCharFormat f;
    f.setFontFamilies({family});
    mergeFormat(f);
}

void WriteMail::slotComboBoxWriteMailFontSizeClicked(const QString &size)
{
    const qreal points = size.toDouble();
    if (points <= 0)
        return;
    QTextCharFormat f;
    f.setFontPointSize(points);
    mergeFormat(f);
}

void WriteMail::slotToolButtonWriteMailBoldClicked()
{
    QTextCharFormat f;
    // The button's checked state decides, not the current weight of the text.
    f.setFontWeight(m_bold->isChecked() ? QFont::Bold : QFont::Normal);
    mergeFormat(f);
}

void WriteMail::slotToolButtonWriteMailItalicClicked()
{
    QTextCharFormat f;
    f.setFontItalic(m_italic->isChecked());
    mergeFormat(f);
}

void WriteMail::slotToolButtonWriteMailUnderlineClicked()
{
    QTextCharFormat f;
    f.setFontUnderline(m_underline->isChecked());
    mergeFormat(f);
}

void WriteMail::slotToolButtonWriteMailColorClicked()
{
    // Cancelling gives an invalid color and changes nothing; the dialog always opens on black, not
    // on the current color.
    const QColor color = QColorDialog::getColor(Qt::black, this);
    if (!color.isValid())
        return;
    QTextCharFormat f;
    f.setForeground(color);
    m_currentColor = color;
    // The colour label shows the chosen color.
    m_colorLabel->setStyleSheet(QStringLiteral("background-color:%1").arg(color.name()));
    mergeFormat(f);
}

void WriteMail::slotCurrentFormatChanged(const QTextCharFormat &format)
{
    const QStringList families = format.fontFamilies().toStringList();
    const QString family = families.isEmpty() ? format.font().family() : families.first();
    // Signals are blocked so that showing the cursor's font does not merge it back into the text
    // through the combo slots.
    const QSignalBlocker b1(m_font);
    const QSignalBlocker b2(m_fontSize);
    m_font->setCurrentIndex(m_font->findText(family, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // 'g' formatting turns 10.0 into "10" and 10.5 into "10.5". A size that is not listed, or 0
    // for a format without a size, finds -1 and clears the selection.
    m_fontSize->setCurrentIndex(m_fontSize->findText(QString::number(format.fontPointSize(), 'g', 6)));
    // Weights above 570 count as bold: DemiBold (600) and Bold (700) do, Medium (500) does not.
    m_bold->setChecked(format.fontWeight() > 57 * 10);
    m_italic->setChecked(format.fontItalic());
    m_underline->setChecked(format.fontUnderline());
}

void WriteMail::slotpushButtonWriteMailSuperLinkClicked()
{
    HyperlinkInput dialog(this);
    // Only an accepted dialog inserts, and HyperlinkInput accepts only a non-empty address.
    if (dialog.exec() == QDialog::Accepted)
        insertHyperlink(dialog.url());
}

void WriteMail::layOutEditors()
{
    // The page is never narrower than 875, the width it is given at start.
    const int width = qMax(875, m_scrollArea->viewport()->width());
    // The editor's height follows its text plus 10, and is at least MinEditorHeight.
    const int documentHeight =
        qMax(MinEditorHeight, int(m_editor->document()->documentLayout()->documentSize().height()) + 10);
    // Without a quote the editor takes the whole visible page, so a click
    // anywhere in it lands in the text.
    const int editorHeight = m_quote->isHidden() ? qMax(documentHeight, m_scrollArea->viewport()->height() - 2)
                                                 : documentHeight;
    // With a 120 px document, no quote and a 300 px viewport, the editor gets max(130, 298) = 298;
    // with a quote it stays at 130 and the quote's height is added below it.
    m_editor->setFixedHeight(editorHeight);
    int height = editorHeight;
    if (!m_quote->isHidden()) {
        // Measured at the width the quote gets on the page, not at the one
        // its viewport had before the window was laid out: the two differ
        // until the window is shown, and a quote measured narrower or wider
        // is cut off.
        const int frame = 2 * m_quote->frameWidth();
        m_quote->document()->setTextWidth(width - frame);
        // The quote's height is its document height plus both frame sides and 10.
        const int quoteHeight = int(m_quote->document()->size().height()) + frame + 10;
        m_quote->setFixedHeight(quoteHeight);
        height += quoteHeight;
    }
    // The page is at least as tall as the viewport, and at least 230, so the area below the text
    // still takes the clicks that eventFilter() sends to the editor.
    m_page->resize(width, qMax(height, qMax(230, m_scrollArea->viewport()->height())));
}

void WriteMail::slotTextBrowserInputChanged()
{
    layOutEditors();
}

void WriteMail::slotCustomContextMenuRequested(const QPoint &pos)
{
    // The menu appears only over a row; what the action deletes is the selection.
    if (!m_attachments->itemAt(pos))
        return;
    QMenu menu(this);
    menu.setStyleSheet(QStringLiteral("QMenu{background:white;} QMenu::item:selected{background:#6f8ea8;}"));
    connect(menu.addAction(tr2("writeMail_action_delete", "writeMailActionDelete")), &QAction::triggered, this,
            &WriteMail::slotActionDeleteAttachmentClicked);
    // exec() blocks until the menu closes, so the menu can live on the stack.
    menu.exec(m_attachments->viewport()->mapToGlobal(pos));
}

void WriteMail::slotActionDeleteAttachmentClicked()
{
    for (const QListWidgetItem *item : m_attachments->selectedItems()) {
        for (int i = 0; i < m_attachmentPaths.size(); ++i) {
            // Matched by file name: for each selected row, the first path with that name is
            // removed, so of two same-named files in different folders the earlier one goes.
            if (fileNameOf(m_attachmentPaths.at(i)) == item->text()) {
                m_attachmentPaths.removeAt(i);
                break;
            }
        }
    }
    // Rows are rebuilt from the paths instead of being removed one by one, which keeps rows and
    // paths in step.
    rebuildAttachmentList();
    layOutEditors();
}

void WriteMail::slotLineEditCustomContextMenuRequested(const QPoint &)
{
    if (auto *field = qobject_cast<QLineEdit *>(sender()))
        LineEditMenu::showLineEditMenu(field);
}

void WriteMail::slotPushButtonWriteMailMaximizeClicked()
{
    const bool maximize = !isMaximized();
    maximize ? showMaximized() : showNormal();
    // The button shows the image for the state the window is now in.
    const QString base = maximize ? QStringLiteral("tervalin_maximum") : QStringLiteral("tervalin_magnify");
    m_maximize->setStyleSheet(QStringLiteral("QPushButton{border-image:url(Skin/%101.png);}"
                                             "QPushButton:hover{border-image:url(Skin/%102.png);}")
                                  .arg(base));
}

bool WriteMail::eventFilter(QObject *watched, QEvent *event)
{
    // A left click on the page or the viewport, below or beside the text, puts the cursor at the
    // editor's end and is consumed. Clicks in the editor itself go to the editor and never reach
    // this filter.
    if ((watched == m_page || watched == m_scrollArea->viewport()) && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        m_editor->setFocus(Qt::MouseFocusReason);
        m_editor->moveCursor(QTextCursor::End);
        return true;
    }
    // A scroll bar coming or going changes the page's width without a
    // resize of the window.
    if (watched == m_scrollArea->viewport() && event->type() == QEvent::Resize)
        layOutEditors();
    if (watched == m_quote && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        QScrollBar *bar = m_scrollArea->verticalScrollBar();
        // The quote has no scroll bar, so the wheel moves the outer page instead: one notch of 120
        // moves it 120 pixels, upward for a positive delta.
        bar->setValue(bar->value() - wheel->angleDelta().y());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void WriteMail::mousePressEvent(QMouseEvent *event)
{
    // A left press on the frame's edge starts a resize; any other press goes to the dragger, which
    // moves the frameless window.
    if (event->button() == Qt::LeftButton && startFrameResize(this, event->position().toPoint()))
        return;
    m_dragger.press(event);
}

void WriteMail::mouseMoveEvent(QMouseEvent *event)
{
    m_dragger.move(this, event);
}

void WriteMail::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragger.release(this, event);
}

void WriteMail::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The widths are final only now: a quote measured before would be cut.
    layOutEditors();
}

void WriteMail::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The layout gives the scroll area the window's width; fixing it from
    // the window's width would let the window only ever grow.
    layOutEditors();
}

void WriteMail::closeEvent(QCloseEvent *event)
{
    // m_closeWithoutAsking is set after a successful send; otherwise only a changed state asks.
    if (!m_closeWithoutAsking && hasUnsavedChanges()) {
        QMessageBox ask(QMessageBox::Question, tr2("msg_title_tip", "msgTitleTip"),
                        tr2("writeMail_closeQuestion", "writeMailCloseQuestion"), QMessageBox::NoButton, this);
        QPushButton *save = ask.addButton(tr2("writeMail_closeSave", "writeMailCloseSave"), QMessageBox::AcceptRole);
        QPushButton *discard =
            ask.addButton(tr2("writeMail_closeDiscard", "writeMailCloseDiscard"), QMessageBox::DestructiveRole);
        QPushButton *back = ask.addButton(tr2("writeMail_closeBack", "writeMailCloseBack"), QMessageBox::RejectRole);
        // Enter and Escape both pick the back button, which keeps the window open.
        ask.setDefaultButton(back);
        ask.setEscapeButton(back);
        save->setObjectName(QStringLiteral("pushButtonCloseSave"));
        discard->setObjectName(QStringLiteral("pushButtonCloseDiscard"));
        back->setObjectName(QStringLiteral("pushButtonCloseBack"));
        ask.exec();
        if (ask.clickedButton() == save) {
            // A failed save has already shown its error, and the window stays open.
            if (!saveDraft()) {
                event->ignore();
                return;
            }
        } else if (ask.clickedButton() != discard) {
            event->ignore();
            return;
        }
    }
    // The geometry is stored in the user's native settings each time the window actually closes.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Mail Client"),
                       QStringLiteral("option.ini"));
    settings.beginGroup(QStringLiteral("WriteMailWindow"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.endGroup();
    QWidget::closeEvent(event);
}

void WriteMail::dragEnterEvent(QDragEnterEvent *event)
{
    // Only URI lists are accepted; any other drag is left unaccepted.
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        event->acceptProposedAction();
}

void WriteMail::dropEvent(QDropEvent *event)
{
    for (const QUrl &url : event->mimeData()->urls()) {
        // Only local files count: a remote URL gives an empty path and is skipped.
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            continue;
        m_attachmentPaths << path;
        appendAttachmentItem(path);
        // An empty subject takes the first dropped file's name.
        if (m_subject->text().isEmpty())
            m_subject->setText(fileNameOf(path));
    }
    m_attachments->setVisible(!m_attachmentPaths.isEmpty());
    event->acceptProposedAction();
}

void WriteMail::slotDisplayContactSelectForm()
{
    // The button that opened the picker is identified by its object name; without a sender, as in
    // a direct call, the To field is used.
    const QString name = sender() ? sender()->objectName() : QString();
    QLineEdit *field = m_to;
    QString caption = tr2("writeMail_receiver", "writeMailReceiver");
    if (name == QLatin1String("pushButtonCC")) {
        field = m_cc;
        caption = tr2("writeMail_cc", "writeMailCc");
    } else if (name == QLatin1String("pushButtonBCC")) {
        field = m_bcc;
        caption = tr2("writeMail_bcc", "writeMailBcc");
    }
    QStringList chosen;
    auto *picker = new contactSelection(chosen, caption, this);
    // chosen is read once the picker is accepted; cancelling, or choosing nobody, leaves the field
    // alone.
    if (picker->exec() != QDialog::Accepted || chosen.isEmpty())
        return;
    QString text = field->text();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char(';')))
        text += QLatin1Char(';');
    for (const QString &address : chosen)
        text += address + QLatin1Char(';');
    // setText fires textChanged, which updates the Send button.
    field->setText(text);
}
