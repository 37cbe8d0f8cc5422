/*
 * Counts and fetches a POP3 object's messages, parsing each into a new message.
 */
#include "component/ComponentMessages.h"

#include "component/ComponentPop3.h"

int ComponentMessages::Count() const
{
    return m_pop3 ? m_pop3->Count() : 0;
}

std::unique_ptr<ComponentMessage> ComponentMessages::Item(int index) const
{
    auto message = std::make_unique<ComponentMessage>();
    // Without a POP3 object the bytes are empty, so the message parses empty.
    const QByteArray raw = m_pop3 ? m_pop3->messageData(index) : QByteArray();
    message->ParseMessage(raw);
    return message;
}
