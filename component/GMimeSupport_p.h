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
    Ref<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    if (bytes && bytes->len)
        out = QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    return out;
}

inline QByteArray toBytes(const char *text)
{
    return text ? QByteArray(text) : QByteArray();
}

} // namespace gmime
