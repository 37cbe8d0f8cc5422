/*
 * Drives a QCompleter attached to one line edit from a model rebuilt on each user edit:
 * slotTextEdited fills the rows from AddressCandidates::completions, each row keeping its bare
 * address under a custom role. An activated row goes through choose(), which writes into the field
 * and emits signalAddressChosen. A focus watch hides the popup once focus is neither in the field
 * nor in the popup.
 */
#include "accounts/ui/AddressCompleter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QStandardItemModel>

namespace {

// Rows show "name <address>", so the plain address is kept apart under this role for choose().
constexpr int AddressRole = Qt::UserRole + 1;

} // namespace

AddressCompleter::AddressCompleter(QLineEdit *field, const QList<AddressCandidates::Candidate> &known,
                                   const QStringList &domains, QObject *parent)
    : QObject(parent)
    , m_field(field)
    , m_known(known)
    , m_domains(domains)
    , m_model(new QStandardItemModel(0, 1, this))
    , m_completer(new QCompleter(m_model, this))
{
    // Not the line edit's own completer: that one writes a highlighted row
    // over the whole field, every entry typed before it included.
    m_completer->setWidget(field);
    // The model already holds only matching rows, so the completer shows them all instead of
    // filtering them again against the field's whole text.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setMaxVisibleItems(AddressCandidates::MaxRows);
    connect(field, &QLineEdit::textEdited, this, &AddressCompleter::slotTextEdited);
    connect(m_completer, qOverload<const QModelIndex &>(&QCompleter::activated), this,
            [this](const QModelIndex &index) { choose(index.data(AddressRole).toString()); });
    connect(qApp, &QApplication::focusChanged, this, &AddressCompleter::slotFocusChanged);
}

QWidget *AddressCompleter::popup() const
{
    return m_completer->popup();
}

QStringList AddressCompleter::rows() const
{
    QStringList texts;
    for (int row = 0; row < m_model->rowCount(); ++row)
        texts << m_model->item(row)->text();
    return texts;
}

void AddressCompleter::slotTextEdited(const QString &text)
{
    // textEdited comes only from typing, not from setText, so choose() writing the field does not
    // rebuild the rows.
    m_model->clear();
    for (const AddressCandidates::Candidate &c : AddressCandidates::completions(text, m_known, m_domains)) {
        auto *item = new QStandardItem(c.name.isEmpty() ? c.address
                                                        : QStringLiteral("%1 <%2>").arg(c.name, c.address));
        item->setData(c.address, AddressRole);
        m_model->appendRow(item);
    }
    // No candidate: a popup left open from the previous keystroke is hidden rather than shown
    // empty.
    if (m_model->rowCount() == 0) {
        m_completer->popup()->hide();
        return;
    }
    m_completer->complete();
}

void AddressCompleter::slotFocusChanged(QWidget *, QWidget *now)
{
    // A null `now`, when the application loses focus, matches neither widget and so also hides the
    // popup.
    if (now != m_field && now != m_completer->popup() && m_completer->popup()->isVisible())
        m_completer->popup()->hide();
}

void AddressCompleter::choose(const QString &address)
{
    if (!m_field || address.isEmpty())
        return;
    // A list field keeps its other entries, with withEntry replacing the one being typed; a
    // single-address field gets just the chosen address.
    m_field->setText(m_single ? address : AddressCandidates::withEntry(m_field->text(), address));
    m_completer->popup()->hide();
    Q_EMIT signalAddressChosen(address);
}
