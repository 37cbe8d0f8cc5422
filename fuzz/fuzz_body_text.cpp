// The words the body index takes from a stored body, on arbitrary text:
// never a crash, and the same words each time (the index takes a mail's
// words out again by producing them anew).
#include "FuzzSupport.h"
#include "browse/MailBodyText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzStartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString content = QString::fromUtf8(fuzzBytes(data, size));
    const QString html = MailBodyText::fromContent(content, QStringLiteral("text/html"));
    if (html != MailBodyText::fromContent(content, QStringLiteral("text/html")))
        std::abort();
    if (html.contains(QLatin1String("  ")) || html != html.trimmed())
        std::abort();
    (void)MailBodyText::fromContent(content, QString());
    return 0;
}
