/*
 * Implements mailctl contacts, whose first argument is the account and second the verb. Each verb
 * makes one ContactBook call and blocks in wait until the book signals its end, then prints the
 * result or fails with the result's message; list reads the contacts from the book's cache after a
 * reload.
 */
#include "cli/ContactsCommand.h"

#include "contacts/ContactBook.h"

#include <QEventLoop>

#include <algorithm>

namespace {

const char *const Usage = "usage: mailctl contacts ADDRESS list | add MAIL NAME [--important] | "
                          "update ID MAIL NAME [--important] | delete ID...";

// Runs one address-book call and waits for the signal that ends it; an
// added contact's id goes to `addedId`.
template <typename Call>
OperationResult wait(ContactBook &book, Call call, QString *addedId = nullptr)
{
    OperationResult result;
    QEventLoop loop;
    // Whichever of the four completion signals fires stores its result and ends the loop, so one
    // helper serves every call; the connections use the loop as context and are dropped when it
    // goes out of scope.
    auto done = [&result, &loop](const OperationResult &r) {
        result = r;
        loop.quit();
    };
    QObject::connect(&book, &ContactBook::signalReloaded, &loop,
                     [done](const QString &, const OperationResult &r) { done(r); });
    QObject::connect(&book, &ContactBook::signalAdded, &loop,
                     [done, addedId](const QString &, const QString &id, const OperationResult &r) {
                         // addedId is optional: list, update and delete pass nothing.
                         if (addedId)
                             *addedId = id;
                         done(r);
                     });
    QObject::connect(&book, &ContactBook::signalUpdated, &loop,
                     [done](const QString &, const Contact &, const OperationResult &r) { done(r); });
    QObject::connect(&book, &ContactBook::signalRemoved, &loop,
                     [done](const QString &, const QStringList &, const OperationResult &r) { done(r); });
    call();
    loop.exec();
    return result;
}

// Takes "--important" out of the arguments; the service keeps it as "1" or "0".
QString takeImportant(QStringList &args)
{
    // Every occurrence is removed wherever it stands, so "add MAIL --important NAME" still leaves
    // exactly MAIL and NAME.
    const bool important = args.removeAll(QStringLiteral("--important")) > 0;
    return important ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

int ContactsCommand::run(CommandContext &ctx)
{
    QStringList args = ctx.args;
    const QString account = args.value(0).trimmed();
    const QString verb = args.value(1);
    args = args.mid(2);
    ContactBook book(ctx.env);

    if (verb == QLatin1String("list") && args.isEmpty()) {
        const OperationResult result = wait(book, [&] { book.reload(account); });
        if (!result)
            return ctx.fail(result.message);
        QList<Contact> contacts = ContactBook::cached(account);
        // Ids sort as numbers, so "10" comes after "9"; an id that is not a number counts as 0.
        std::sort(contacts.begin(), contacts.end(), [](const Contact &a, const Contact &b) {
            return a.dataId.toLongLong() < b.dataId.toLongLong();
        });
        for (const Contact &c : contacts)
            ctx.out << c.dataId << '\t' << c.friendMail << '\t' << c.friendNickName << '\t' << c.important << '\n';
        return 0;
    }
    if (verb == QLatin1String("add")) {
        const QString important = takeImportant(args);
        if (args.size() != 2)
            return ctx.fail(QString::fromLatin1(Usage), 2);
        QString id;
        const OperationResult result =
            wait(book, [&] { book.add(account, args.at(0), args.at(1), important); }, &id);
        if (!result)
            return ctx.fail(result.message);
        ctx.out << id << '\n';
        return 0;
    }
    if (verb == QLatin1String("update")) {
        const QString important = takeImportant(args);
        if (args.size() != 3)
            return ctx.fail(QString::fromLatin1(Usage), 2);
        // The contact is built from ID, MAIL, NAME, the flag and the account, and handed to the
        // book whole.
        const Contact contact{args.at(0), important, args.at(1), args.at(2), account};
        const OperationResult result = wait(book, [&] { book.update(account, contact); });
        return result ? 0 : ctx.fail(result.message);
    }
    if (verb == QLatin1String("delete") && !args.isEmpty()) {
        // Every remaining argument is taken as an id, so several contacts go in one call.
        const OperationResult result = wait(book, [&] { book.remove(account, args); });
        return result ? 0 : ctx.fail(result.message);
    }
    return ctx.fail(QString::fromLatin1(Usage), 2);
}
