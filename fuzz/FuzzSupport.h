#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <cstddef>
#include <cstdint>

// Every target runs with an application object, as the client does: some
// readers hand notices to the user-interface thread.
inline void fuzzStartApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
}

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input cut at NUL bytes into `count` fields; missing ones are empty.
inline QList<QByteArray> fuzzFields(const uint8_t *data, size_t size, int count)
{
    QList<QByteArray> fields = fuzzBytes(data, size).split('\0');
    while (fields.size() < count)
        fields << QByteArray();
    while (fields.size() > count) {
        fields[count - 1] += '\0' + fields.takeLast();
    }
    return fields;
}
