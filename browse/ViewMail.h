#pragma once

#include "app/WindowDragger.h"

#include <QSqlRecord>
#include <QWidget>

class QPushButton;
class detailedMailInfo;
namespace Ui { class ViewMail; }

// One mail in a window of its own: frameless, movable, resizable, with the
// standalone reading pane. Deleted when closed.
class ViewMail : public QWidget
{
    Q_OBJECT

public:
    ViewMail(const QSqlRecord &record, const QString &account, QWidget *parent = nullptr);
    ~ViewMail() override;

    detailedMailInfo *pane() const { return m_pane; }

Q_SIGNALS:
    // Delete was pressed: the mail view deletes its selection.
    void signalDeleteCurrentRecord();

public Q_SLOTS:
    void slotPushButtonViewMailMaximizeClicked();
    void slotToolButtonViewMailDeleteClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Ui::ViewMail *m_ui;
    QSqlRecord m_record;
    QString m_account;
    detailedMailInfo *m_pane = nullptr;
    QPushButton *m_buttonMaximize = nullptr;
    WindowDragger m_dragger;
};
