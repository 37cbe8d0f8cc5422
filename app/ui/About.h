#pragma once

#include "app/ui/FramelessDialog.h"


class QLabel;
class QPushButton;
namespace Ui { class About; }

class About : public FramelessDialog
{
    Q_OBJECT

public:
    explicit About(QWidget *parent = nullptr);
    ~About() override;

    // The logo style for a stored language code: English logo for "_EN".
    static QString logoStyle(const QString &activeLanguage);

private:
    Ui::About *m_ui;
    QPushButton *m_pushButtonAboutClose = nullptr;
    QPushButton *m_pushButtonAboutCancel = nullptr;
    QLabel *m_labelLogo = nullptr;
};
