#pragma once

#include "app/ui/FramelessDialog.h"


class QLabel;
class QProgressBar;
class QPushButton;
namespace Ui { class progressDialog; }

// Progress of one receive run. A run announced with total n closes on the
// (n+1)-th step: workers send one step per stored mail and one when done.
class progressDialog : public FramelessDialog
{
    Q_OBJECT

public:
    progressDialog(int total, const QString &account, QWidget *parent = nullptr);
    ~progressDialog() override;

    int total() const { return m_total; }

Q_SIGNALS:
    void signalProgressBarClosed();
    void signalCancelProgressBarManual();

public Q_SLOTS:
    void slotUpdateByOneStep();
    void slotUpdateTotalNum(int total);
    void slotFormClose();
    void slotPushButtonMinimizeClicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showTip();

    Ui::progressDialog *m_ui;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_labelProgressTip = nullptr;
    QLabel *m_labelProgressBarTitle = nullptr;
    QLabel *m_labelProgressMovie = nullptr;
    QLabel *m_labelUserAccount = nullptr;
    QPushButton *m_pushButtonCancel = nullptr;
    QPushButton *m_pushButtonClose = nullptr;
    QPushButton *m_pushButtonMinimize = nullptr;
    int m_total = 0;
};
