/*
 * Turns UserNotifier calls into message boxes: a notice is an OK-only box shown without waiting,
 * and a question blocks in exec(), with true meaning Yes was pressed.
 */
#include "app/ui/MsgBoxNotifier.h"

#include "app/Language.h"
#include "app/ui/MsgBox.h"

namespace {

QString messageText(UserNotifier::Pair text, const QString &arg)
{
    const QString message = Language::pair(text.key, text.disambiguation);
    // A null `arg` leaves the translated text untouched; an empty but non-null one still fills its
    // marker.
    return arg.isNull() ? message : message.arg(arg);
}

} // namespace

void MsgBoxNotifier::notice(Pair title, Pair text, Icon icon, const QString &arg)
{
    auto *box = new MsgBox(Language::pair(title.key, title.disambiguation), messageText(text, arg), icon, true);
    box->show();
}

bool MsgBoxNotifier::ask(Pair title, Pair text, const QString &arg)
{
    auto *box = new MsgBox(Language::pair(title.key, title.disambiguation), messageText(text, arg), Question, false);
    return box->exec() == QDialog::Accepted;
}
