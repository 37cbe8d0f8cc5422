#pragma once

#include <QObject>
#include <QString>

// One mailbox of an outgoing message: the address and an optional display name.
class EmailAddress : public QObject
{
    Q_OBJECT

public:
    explicit EmailAddress(const QString &address = QString(), const QString &name = QString(),
                          QObject *parent = nullptr);
    ~EmailAddress() override;

    QString address() const { return m_address; }
    QString name() const { return m_name; }
    void setAddress(const QString &address) { m_address = address; }
    void setName(const QString &name) { m_name = name; }

private:
    QString m_name;
    QString m_address;
};
