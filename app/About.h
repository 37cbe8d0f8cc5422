/*
 * Declares the about dialog, which holds close and cancel buttons, a logo label and a
 * WindowDragger, and overrides the mouse press, move and release handlers; logoStyle is static, so
 * it needs no dialog.
 */
#pragma once

#include "app/WindowDragger.h"

#include <QDialog>

class QLabel;
class QPushButton;
namespace Ui { class About; }

class About : public QDialog
{
    Q_OBJECT

public:
    explicit About(QWidget *parent = nullptr);
    ~About() override;

    // The logo style for a stored language code: English logo for "_EN".
    static QString logoStyle(const QString &activeLanguage);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Ui::About *m_ui;
    QPushButton *m_pushButtonAboutClose = nullptr;
    QPushButton *m_pushButtonAboutCancel = nullptr;
    QLabel *m_labelLogo = nullptr;
    WindowDragger m_dragger;
};
