#pragma once

#include <QWidget>

class QListWidget;
class QPushButton;

// The settings' list of senders whose mail may load remote pictures and
// styles, over every account, with a button that withdraws the choice at
// once.
class RemoteSendersPanel : public QWidget
{
    Q_OBJECT

public:
    explicit RemoteSendersPanel(QWidget *parent = nullptr);

    QListWidget *list() const { return m_list; }
    void reload();

public Q_SLOTS:
    void slotWithdrawSelected();

private:
    QListWidget *m_list;
    QPushButton *m_withdraw;
};
