// Answers written straight to bytes against the JSON object's own writing.
#include "service/ServiceReply.h"

#include <QJsonArray>
#include <QtTest>

class tst_ServiceReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldsWrittenAsTheJsonObject_data();
    void fieldsWrittenAsTheJsonObject();
};

void tst_ServiceReply::fieldsWrittenAsTheJsonObject_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");

    // A long text made of letters, digits, '+', '/' and '=', which must come out the same on both
    // paths.
    const QString key = QStringLiteral("TUlJQ0lqQU5CZ2txaGtpRzl3MEJBUUVGQUFPQ0FnOEFNSUlDQ2dLQ0FnRUF2+/=");
    QTest::newRow("no locks, no binding") << QStringList() << QString();
    QTest::newRow("mail ids and a key") << QStringList{QStringLiteral("20240101120000123"), QStringLiteral("uid-2")}
                                        << key;
    QTest::newRow("printable edges") << QStringList{QStringLiteral(" "), QStringLiteral("~"), QStringLiteral("a/b")}
                                     << QStringLiteral("+8613800000000");
    QTest::newRow("quote") << QStringList{QStringLiteral("a\"b")} << key;
    QTest::newRow("backslash") << QStringList{key} << QStringLiteral("a\\b");
    // Tab, newline and a low control character, plus 0x7f, test how control characters are
    // escaped.
    QTest::newRow("control characters") << QStringList{QStringLiteral("a\tb\nc\x01")} << QStringLiteral("\x7f");
    QTest::newRow("Chinese") << QStringList{QStringLiteral("王")} << QStringLiteral("wang@例子.test");
    // A character outside the BMP, written as a surrogate pair, and a lone high surrogate followed
    // by "x", which the two writers must encode identically.
    QTest::newRow("astral and lone surrogate")
        << QStringList{QString::fromUtf8("\xF0\x9F\x93\xA7")} << QString(QChar(0xD800)) + QLatin1Char('x');
}

void tst_ServiceReply::fieldsWrittenAsTheJsonObject()
{
    QFETCH(QStringList, items);
    QFETCH(QString, text);

    // Field order given differs from the sorted order on the wire.
    const ServiceReply fast = ServiceReply::grantedFields({{QLatin1String("publicKey"), text},
                                                           {QLatin1String("lockMailList"), QString(), &items},
                                                           {QLatin1String("phone"), text}});
    // The slow reply goes through a JSON object, whose keys are always sorted, so equal bodies
    // show that the fast writer sorts its fields and escapes every value the same way.
    const ServiceReply slow = ServiceReply::granted({{QStringLiteral("publicKey"), text},
                                                     {QStringLiteral("lockMailList"), QJsonArray::fromStringList(items)},
                                                     {QStringLiteral("phone"), text}});
    QCOMPARE(fast.body(), slow.body());
    QCOMPARE(fast.status, 200);
    QCOMPARE(fast.contentType(), slow.contentType());

    // A reply with only the array field checks that field alone, including the case of an empty
    // list with no other fields around it.
    const ServiceReply list = ServiceReply::grantedFields({{QLatin1String("lockMailList"), QString(), &items}});
    QCOMPARE(list.body(), ServiceReply::granted({{QStringLiteral("lockMailList"), QJsonArray::fromStringList(items)}}).body());
}

QTEST_GUILESS_MAIN(tst_ServiceReply)
#include "tst_ServiceReply.moc"
