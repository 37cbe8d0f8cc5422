#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throw-away profile folder: MAILCLIENT_HOME points at it, the working
// folder is it, and the built assets are linked in, as at program start.
class TestProfile
{
public:
    TestProfile();
    ~TestProfile();

    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }

    // Writes "Default/ActiveLang" in language/Language.ini.
    void setLanguage(const QString &code) const;

    // A POP account of this profile, made as the new-account dialog makes it.
    bool addAccount(const QString &address, const QString &password = QStringLiteral("pw")) const;

    // The stored-value key tests hand in (the documented default).
    static QByteArray storedValueKey();
    // The raw text of a column of an account's settings row, and a raw
    // write of it: for checking (and preparing) the stored form itself.
    static QString column(const QString &address, const QString &table, const QString &column);
    static bool setColumn(const QString &address, const QString &table, const QString &column, const QString &value);

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
    QByteArray m_previousHome;
    bool m_valid = false;
};
