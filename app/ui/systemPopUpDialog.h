#pragma once

#include <QDialog>
#include <QPointer>
#include <QSqlRecord>

class QLabel;
class QPropertyAnimation;
class QTimer;
class ViewMail;
namespace Ui { class systemPopUpDialog; }

// The new-mail popup: slides up in the bottom-right corner, rests six
// seconds, slides away and deletes itself. A press on its text opens the
// announced mail in a window of its own.
class systemPopUpDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int SlideMs = 300;
    static constexpr int StayMs = 6000;

    systemPopUpDialog(const QString &title, const QString &text, const QSqlRecord &record, const QString &account,
                      QWidget *parent = nullptr);
    ~systemPopUpDialog() override;

    ViewMail *lastViewMail() const { return m_viewMail; }
    // Where the popup rests and where it starts and ends, for an available
    // area of `width` x `height` starting at the origin.
    static QPoint restingPosition(int width, int height, const QSize &popup);
    static QPoint hiddenPosition(int width, int height, const QSize &popup);

public Q_SLOTS:
    void closeAnimation();
    void clearAll();
    void slotShowViewMailForm();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSize availableSize() const;

    Ui::systemPopUpDialog *m_ui;
    QSqlRecord m_record;
    QString m_account;
    QLabel *m_labelUserName = nullptr;
    QLabel *m_labelSubject = nullptr;
    QPropertyAnimation *m_animation = nullptr;
    QTimer *m_timer = nullptr;
    QPointer<ViewMail> m_viewMail;
};
