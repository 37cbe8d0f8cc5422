// The mail component's parser on arbitrary message bytes.
#include "FuzzSupport.h"
#include "component/ComponentMessage.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ComponentMessage message;
    // Only messages the parser accepts go on to the accessors; every path returns 0, so only a
    // crash or sanitizer report counts as a failure.
    if (!message.ParseMessage(fuzzBytes(data, size)))
        return 0;
    (void)message.Date();
    (void)message.BodyText();
    (void)message.RecipientsString();
    (void)message.Size();
    // Each attachment's name and content ID are also computed from fuzzed input.
    for (const ComponentAttachment &attachment : message.Attachments().items()) {
        (void)attachment.Name();
        (void)attachment.ContentID();
    }
    return 0;
}
