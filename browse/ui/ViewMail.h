#pragma once

#include "app/ui/WindowDragger.h"

#include <memory>

#include <QSqlRecord>
#include <QTemporaryDir>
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

    // A mail saved as a file, decoded as a received mail into a throw-away
    // folder that goes with the window; nothing is stored in any account,
    // and the window has no list to delete from. Null, with the reason in
    // `error`, when the file cannot be read.
    static ViewMail *openMailFile(const QString &path, QString *error = nullptr);

    detailedMailInfo *pane() const { return m_pane; }

Q_SIGNALS:
    // Delete was pressed: the mail view deletes this window's mail.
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
    ViewMail(const QSqlRecord &record, std::unique_ptr<QTemporaryDir> folder);
    void setUp(const QString &mailFolder);

    Ui::ViewMail *m_ui;
    std::unique_ptr<QTemporaryDir> m_fileFolder;
    QSqlRecord m_record;
    QString m_account;
    detailedMailInfo *m_pane = nullptr;
    QPushButton *m_buttonMaximize = nullptr;
    WindowDragger m_dragger;
};
