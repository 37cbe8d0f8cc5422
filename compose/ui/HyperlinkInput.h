#pragma once

#include "app/ui/FramelessDialog.h"

class QLineEdit;
namespace Ui { class HyperlinkInput; }

// Asks for a web address to insert as a link; after an accepted run the
// caller reads url().
class HyperlinkInput : public FramelessDialog
{
    Q_OBJECT

public:
    explicit HyperlinkInput(QWidget *parent = nullptr);
    ~HyperlinkInput() override;

    QString url() const { return m_url; }
    // The HTML the compose window inserts for `url`.
    static QString linkHtml(const QString &url);

public Q_SLOTS:
    void slotPushButtonOkClicked();

private:
    Ui::HyperlinkInput *m_ui;
    QLineEdit *m_lineEdit = nullptr;
    QString m_url;
};
