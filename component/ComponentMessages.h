#pragma once

#include "component/ComponentMessage.h"

#include <memory>

class ComponentPop3;

// The messages of a POP3 session, numbered 1 to Count().
class ComponentMessages
{
public:
    explicit ComponentMessages(ComponentPop3 *pop3) : m_pop3(pop3) {}

    int Count() const;
    // Fetches and parses message `index`. Never null: a message that could
    // not be fetched comes back empty (Size() 0, every property empty).
    std::unique_ptr<ComponentMessage> Item(int index) const;

private:
    ComponentPop3 *m_pop3;
};
