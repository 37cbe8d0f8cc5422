#pragma once

#include "component/ComponentAttachment.h"

#include <QList>

// The attachments of a message, inline pictures included, in message order.
class ComponentAttachments
{
public:
    int Count() const { return int(m_items.size()); }
    // An empty attachment for an index out of range.
    ComponentAttachment Item(int index) const { return m_items.value(index); }

    void clear() { m_items.clear(); }
    void append(const ComponentAttachment &attachment) { m_items.append(attachment); }
    const QList<ComponentAttachment> &items() const { return m_items; }

private:
    QList<ComponentAttachment> m_items;
};
