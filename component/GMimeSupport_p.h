#pragma once

// GLib names a struct member "signals", which Qt defines as a keyword macro;
// every GMime include goes through here so the macro is out of the way.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <QByteArray>

#include <mutex>
#include <utility>

namespace gmime {

// GMime keeps global tables; it is set up once for the process, by whichever
// thread parses or builds first.
inline void ensureInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one reference of a GObject.
template <typename T>
class Ref
{
public:
    Ref() = default;
    explicit Ref(T *object) : m_object(object) {}
    ~Ref() { reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}

    void reset(T *object = nullptr)
    {
        if (m_object)
            g_object_unref(m_object);
        m_object = object;
    }
    T *get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T *m_object = nullptr;
};

// The decoded bytes of a leaf part (transfer encoding undone).
inline QByteArray decodedContent(GMimePart *part)
{
    QByteArray out;
    GMimeDataWrapper *wrapper = part ? g_mime_part_get_content(part) : nullptr;
    if (!wrapper)
        return out;
    GMimeStream *content = g_mime_data_wrapper_get_stream(wrapper);
    if (!content)
        return out;
    // Decoded straight into the result, a piece at a time: through a
    // memory stream a large attachment was held twice, and more while that
    // stream grew.
    g_mime_stream_reset(content);
    Ref<GMimeStream> decoded(g_mime_stream_filter_new(content));
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
        || encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        Ref<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.get()), decoder.get());
    }
    // Decoding never lengthens; pages reserved and not written cost nothing.
    const gint64 length = g_mime_stream_length(content);
    if (length > 0)
        out.reserve(qsizetype(length));
    char chunk[64 * 1024];
    for (;;) {
        const gssize got = g_mime_stream_read(decoded.get(), chunk, sizeof chunk);
        if (got <= 0)
            break;
        out.append(chunk, qsizetype(got));
    }
    g_mime_stream_reset(content);
    return out;
}

inline QByteArray toBytes(const char *text)
{
    return text ? QByteArray(text) : QByteArray();
}

} // namespace gmime
