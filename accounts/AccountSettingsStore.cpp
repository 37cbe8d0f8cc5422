/*
 * Reads and writes single values in one account's database through two private helpers. text()
 * selects a column from the first row of the settings or server table. write() updates that same
 * first row and counts only when exactly one row changed. Every call goes through
 * getUserAccountInfo::openAccountDatabase, so the store holds nothing but the address. Typed
 * accessors convert between column text and flags, ports, counters and timestamps, and the
 * password moves into the desktop keyring whenever one is available, leaving a marker in the
 * column.
 */
#include "accounts/AccountSettingsStore.h"
#include "app/LogCategories.h"

#include "accounts/getUserAccountInfo.h"
#include "app/SecretKeyring.h"

#include <QDebug>
#include <QLocale>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// What the password column holds while the password itself is in the
// desktop keyring.
constexpr const char *PasswordInKeyring = "@keyring";

// The keyring entry's name is the address behind a fixed prefix, one entry per account address.
QString passwordKey(const QString &address)
{
    return QStringLiteral("password:") + address;
}

// Any value other than 0 selects the server table; the Table enum puts Identity at 0.
const char *tableName(int table)
{
    return table == 0 ? getUserAccountInfo::SettingsTable : getUserAccountInfo::ServerTable;
}

// Accepts "1" or "true" in any case; anything else, including the empty text of a failed read, is
// off.
bool isOn(const QString &text)
{
    return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Non-numeric or out-of-range text becomes 0, e.g. "70000" and "" both give 0.
quint16 port(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    return ok && value <= 65535 ? quint16(value) : quint16(0);
}

// The stamp's day name follows the locale of whoever wrote it; the date
// and time around it are enough to read the moment back.
constexpr const char *StampFormat = "yyyy-MM-dd(ddd) hh:mm:ss";

} // namespace

AccountSettingsStore::AccountSettingsStore(const QString &address)
    : m_address(address)
{
}

// Gives an empty string when the database will not open, the query fails or the table has no row,
// so callers cannot tell a missing value from an empty one.
QString AccountSettingsStore::text(Table table, const char *column) const
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(m_address);
    if (!db.isOpen())
        return QString();
    QSqlQuery query(db);
    // Table and column come from this file's own constants, never from input.
    if (!query.exec(QStringLiteral("SELECT \"%1\" FROM \"%2\" LIMIT 1")
                        .arg(QLatin1String(column), QLatin1String(tableName(table))))
        || !query.next())
        return QString();
    return query.value(0).toString();
}

bool AccountSettingsStore::write(Table table, const char *column, const QVariant &value)
{
    QSqlDatabase db = getUserAccountInfo::openAccountDatabase(m_address);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // The subquery picks the first row. An empty table changes nothing, and a row count of 0 makes
    // the write fail.
    query.prepare(QStringLiteral("UPDATE \"%1\" SET \"%2\" = ? WHERE rowid = (SELECT rowid FROM \"%1\" LIMIT 1)")
                      .arg(QLatin1String(tableName(table)), QLatin1String(column)));
    query.addBindValue(value);
    if (!query.exec() || query.numRowsAffected() != 1) {
        qCDebug(lcAccounts) << "write account value failed:" << column << query.lastError().text();
        return false;
    }
    return true;
}

// A keyring that does not answer yields an empty password rather than an error; the failure is
// only logged.
QString AccountSettingsStore::password(const QByteArray &storedValueKey) const
{
    const QString stored = text(Identity, "password");
    if (stored == QLatin1String(PasswordInKeyring)) {
        QByteArray plain;
        if (!SecretKeyring::read(passwordKey(m_address), &plain))
            qCDebug(lcAccounts) << "the password of" << m_address << "is in a keyring that does not answer";
        return QString::fromUtf8(plain);
    }
    // Any value other than the marker is decoded with the caller's key. When a keyring is now
    // available, the decoded password is handed to setPassword, which is why this const reader
    // casts away constness: it migrates the value as a side effect.
    const QString plain = getUserAccountInfo::decodeStoredValue(stored, storedValueKey);
    // A keyring that appeared since takes the password over.
    if (!stored.isEmpty() && SecretKeyring::available())
        const_cast<AccountSettingsStore *>(this)->setPassword(plain, storedValueKey);
    return plain;
}

// Falls back to the encoded column when there is no keyring or it refuses the write; the result is
// that of the column write in either case.
bool AccountSettingsStore::setPassword(const QString &plain, const QByteArray &storedValueKey)
{
    if (SecretKeyring::available() && SecretKeyring::write(passwordKey(m_address), plain.toUtf8())) {
        // The written form must not linger in freed pages.
        QSqlQuery(getUserAccountInfo::openAccountDatabase(m_address)).exec(QStringLiteral("PRAGMA secure_delete = ON"));
        return write(Identity, "password", QLatin1String(PasswordInKeyring));
    }
    return write(Identity, "password", getUserAccountInfo::encodeStoredValue(plain, storedValueKey));
}



QString AccountSettingsStore::displayName() const { return text(Identity, "displayname"); }
bool AccountSettingsStore::setDisplayName(const QString &name) { return write(Identity, "displayname", name); }
QString AccountSettingsStore::senderName() const { return text(Identity, "sendername"); }
bool AccountSettingsStore::setSenderName(const QString &name) { return write(Identity, "sendername", name); }
bool AccountSettingsStore::autoCheck() const { return isOn(text(Identity, "settime")); }
bool AccountSettingsStore::setAutoCheck(bool on) { return write(Identity, "settime", flag(on)); }

int AccountSettingsStore::checkInterval() const
{
    return text(Identity, "interval").toInt();
}

bool AccountSettingsStore::setCheckInterval(int minutes)
{
    return write(Identity, "interval", QString::number(minutes));
}

QString AccountSettingsStore::bindingAccount() const { return text(Identity, "bindingaccount"); }
bool AccountSettingsStore::setBindingAccount(const QString &binding) { return write(Identity, "bindingaccount", binding); }
bool AccountSettingsStore::hasSecurityCode() const { return isOn(text(Identity, "havesetseccode")); }
// Writes an integer rather than flag()'s text; isOn compares the value as read back, which for 1
// is the text "1".
bool AccountSettingsStore::setHasSecurityCode(bool set) { return write(Identity, "havesetseccode", set ? 1 : 0); }

// Unreadable text counts as a full counter; qBound turns a stored 9 into 5 and -3 into 0.
int AccountSettingsStore::securityTriesLeft() const
{
    bool ok = false;
    const int left = text(Identity, "securitytimes").toInt(&ok);
    return ok ? qBound(0, left, int(FullSecurityTries)) : int(FullSecurityTries);
}

bool AccountSettingsStore::setSecurityTriesLeft(int left)
{
    return write(Identity, "securitytimes", QString::number(qBound(0, left, int(FullSecurityTries))));
}

// Strips the parenthesised day name, which depends on the writer's locale, then parses what is
// left. simplified() joins the date and time with one space, so any day name in brackets parses
// the same.
QDateTime AccountSettingsStore::codeSentAt() const
{
    static const QRegularExpression dayName(QStringLiteral("\\([^)]*\\)"));
    QString plain = text(Identity, "sendcodetime");
    plain.replace(dayName, QString());
    return QDateTime::fromString(plain.simplified(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// The C locale keeps the day name the same whoever writes. An invalid time clears the stamp, which
// codeSentAt then reads as invalid.
bool AccountSettingsStore::setCodeSentAt(const QDateTime &when)
{
    return write(Identity, "sendcodetime",
                 when.isValid() ? QLocale::c().toString(when, QLatin1String(StampFormat)) : QString());
}

// An invalid stamp and one two or more calendar days old both give NoCodeSentSeconds; otherwise
// the real gap in seconds, which can be larger than that constant.
qint64 AccountSettingsStore::secondsSinceCodeSent() const
{
    const QDateTime sent = codeSentAt();
    const QDateTime now = QDateTime::currentDateTime();
    if (!sent.isValid() || sent.daysTo(now) >= 2)
        return NoCodeSentSeconds;
    return sent.secsTo(now);
}

QString AccountSettingsStore::mailType() const { return text(Server, "mailtype"); }
bool AccountSettingsStore::setMailType(const QString &type) { return write(Server, "mailtype", type); }
QString AccountSettingsStore::receiveServer() const { return text(Server, "recserver"); }
bool AccountSettingsStore::setReceiveServer(const QString &host) { return write(Server, "recserver", host); }
// Port text passes through port(), so anything outside 0..65535 reads as 0.
quint16 AccountSettingsStore::receivePort() const { return port(text(Server, "recport")); }
bool AccountSettingsStore::setReceivePort(quint16 p) { return write(Server, "recport", QString::number(p)); }
bool AccountSettingsStore::receiveTls() const { return isOn(text(Server, "recssl")); }
bool AccountSettingsStore::setReceiveTls(bool on) { return write(Server, "recssl", flag(on)); }
QString AccountSettingsStore::sendServer() const { return text(Server, "sendserver"); }
bool AccountSettingsStore::setSendServer(const QString &host) { return write(Server, "sendserver", host); }
quint16 AccountSettingsStore::sendPort() const { return port(text(Server, "sendport")); }
bool AccountSettingsStore::setSendPort(quint16 p) { return write(Server, "sendport", QString::number(p)); }
bool AccountSettingsStore::sendTls() const { return isOn(text(Server, "sendssl")); }
bool AccountSettingsStore::setSendTls(bool on) { return write(Server, "sendssl", flag(on)); }
