#pragma once

#include "app/ui/FramelessDialog.h"


class QLabel;
class QPushButton;
namespace Ui { class MsgBox; }

// The program's one message box. A notice (okOnly) is shown without waiting;
// a question is exec()'d: 1 for Yes, 0 for No, close or Escape.
class MsgBox : public FramelessDialog
{
    Q_OBJECT

public:
    MsgBox(const QString &title, const QString &message, int iconKind, bool okOnly,
           bool retrieveMode = false, QWidget *parent = nullptr);
    ~MsgBox() override;

    static QString iconPath(int iconKind);

Q_SIGNALS:
    void signalOpenSecuritySettings();

public Q_SLOTS:
    void slotPushButtonOKClicked();

private:
    void setIcon(int iconKind);

    Ui::MsgBox *m_ui;
    QPushButton *m_pushButtonClose = nullptr;
    QPushButton *m_pushButtonOk = nullptr;
    QPushButton *m_pushButtonCancel = nullptr;
    QLabel *m_labelIcon = nullptr;
    QLabel *m_labelTitle = nullptr;
    QLabel *m_labelMessage = nullptr;
    bool m_retrieveMode = false;
};
