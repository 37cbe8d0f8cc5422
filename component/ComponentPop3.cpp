/*
 * Wraps one POP3 session: Connect copies this object's settings into the session, messageData
 * fetches by number, and the unique-id listing is read once per session and cached until
 * Disconnect.
 */
#include "component/ComponentPop3.h"

ComponentPop3::ComponentPop3() = default;

ComponentPop3::ComponentPop3(const TransportPolicy &policy) : m_policy(policy) {}

ComponentPop3::~ComponentPop3()
{
    Disconnect();
}

void ComponentPop3::Disconnect()
{
    m_session.close();
    // Clearing the cache makes the next session list its ids afresh.
    m_uidsLoaded = false;
    m_uids.clear();
}

bool ComponentPop3::Connect(const QString &user, const QString &password, const QString &server, int port)
{
    // Any earlier session is closed first, which also drops its cached ids.
    Disconnect();
    Pop3Session::Settings settings;
    settings.policy = m_policy;
    settings.tlsMode = m_tlsMode;
    settings.connectSeconds = m_timeout;
    settings.stlsOfferedBefore = m_stlsOfferedBefore;
    settings.abort = m_abort;
    settings.maxMessageBytes = m_maxMessageBytes;
    m_result = m_session.open(user, password, server, port, settings);
    return m_result.ok();
}

bool ComponentPop3::loadUids()
{
    if (m_uidsLoaded)
        return true;
    QList<Pop3Session::UidEntry> entries;
    const OperationResult listed = m_session.listUids(&entries);
    // A failed listing is recorded in result() and leaves the cache unloaded, so a later call
    // tries again.
    if (!listed) {
        m_result = listed;
        return false;
    }
    for (const Pop3Session::UidEntry &e : entries)
        m_uids.insert(e.number, e.uid);
    m_uidsLoaded = true;
    return true;
}

QString ComponentPop3::GetMessageUID(int index)
{
    if (!isConnected() || !loadUids())
        return QString();
    return m_uids.value(index);
}

QByteArray ComponentPop3::messageData(int index)
{
    QByteArray data;
    // Numbers outside 1 to Count() return empty without asking the server.
    if (!isConnected() || index < 1 || index > Count())
        return data;
    const OperationResult fetched = m_session.retrieve(index, &data);
    if (!fetched) {
        m_result = fetched;
        data.clear();
    }
    return data;
}
