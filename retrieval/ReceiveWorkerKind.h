#pragma once

// Which receive worker a message came through. The two workers decode and
// filter slightly differently: ThreadSSL fetches the raw text over libcurl,
// ThreadReceive takes parsed messages from the component's POP3 object.
enum class ReceiveWorkerKind { ThreadSSL, ThreadReceive };
