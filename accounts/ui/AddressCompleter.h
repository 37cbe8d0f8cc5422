#pragma once

#include "compose/AddressCandidates.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>

class QCompleter;
class QStandardItemModel;
class QWidget;

// The address completion of one line edit. The popup offers known addresses
// first (AddressCandidates), inserts only into its own field and only on a
// choice in the popup, replacing the entry being typed, and closes as soon
// as the focus leaves the field.
class AddressCompleter : public QObject
{
    Q_OBJECT

public:
    AddressCompleter(QLineEdit *field, const QList<AddressCandidates::Candidate> &known,
                     const QStringList &domains, QObject *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    // A field that holds one address (an account's, a contact's): a choice
    // replaces its text instead of adding an entry to a list.
    void setSingleAddress(bool single) { m_single = single; }
    QWidget *popup() const;
    // The rows shown for the field's current text.
    QStringList rows() const;

Q_SIGNALS:
    void signalAddressChosen(const QString &address);

private:
    void slotTextEdited(const QString &text);
    void slotFocusChanged(QWidget *old, QWidget *now);
    void choose(const QString &address);

    QPointer<QLineEdit> m_field;
    QList<AddressCandidates::Candidate> m_known;
    QStringList m_domains;
    bool m_single = false;
    QStandardItemModel *m_model = nullptr;
    QCompleter *m_completer = nullptr;
};
