/*
 * Checks MailtoLink::parse with a data table. Each row gives a link, whether parsing should
 * succeed, and the expected to, cc, bcc, subject and body. The rows fix these rules: the scheme is
 * matched without regard to case, and repeated address fields are joined with semicolons.
 * Percent-escapes are read as UTF-8 while a plus stays a plus. CRLF becomes a line feed in the
 * body but one blank in the subject. Attach fields are dropped and only the first subject is kept.
 */
#include "compose/MailtoLink.h"

#include <QtTest>

class tst_MailtoLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

void tst_MailtoLink::parse_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("fields"); // to, cc, bcc, subject, body

    QTest::newRow("address only") << "mailto:bob@example.org" << true
                                  << QStringList{"bob@example.org", "", "", "", ""};
    QTest::newRow("scheme in capitals") << "MAILTO:bob@example.org" << true
                                        << QStringList{"bob@example.org", "", "", "", ""};
    QTest::newRow("two addresses and a to field")
        << "mailto:a@x.org,b@x.org?to=c@x.org" << true << QStringList{"a@x.org;b@x.org;c@x.org", "", "", "", ""};
    QTest::newRow("cc, bcc, subject and body with a line break")
        << "mailto:a@x.org?cc=c@x.org&BCC=d@x.org&subject=Lunch%20on%20Friday%3F&body=Hi%2C%0D%0Asee%20you"
        << true << QStringList{"a@x.org", "c@x.org", "d@x.org", "Lunch on Friday?", "Hi,\nsee you"};
    QTest::newRow("percent-escapes are UTF-8, a plus stays")
        << "mailto:%E7%8E%8B@x.cn?subject=%E5%AD%A3%E5%BA%A6+1" << true
        << QStringList{"王@x.cn", "", "", "季度+1", ""};
    QTest::newRow("no address, only fields") << "mailto:?to=a@x.org&subject=x" << true
                                             << QStringList{"a@x.org", "", "", "x", ""};
    QTest::newRow("repeated cc fields add up") << "mailto:?cc=a@x.org&cc=b@x.org" << true
                                              << QStringList{"", "a@x.org;b@x.org", "", "", ""};
    // A single blank replaces the whole CRLF pair, so the subject stays on one line.
    QTest::newRow("a line break in the subject becomes a blank")
        << "mailto:a@x.org?subject=one%0D%0ABcc:%20evil@x.org" << true
        << QStringList{"a@x.org", "", "", "one Bcc: evil@x.org", ""};
    QTest::newRow("attachment requests are ignored")
        << "mailto:a@x.org?attach=/etc/passwd&attachment=%2Fhome" << true << QStringList{"a@x.org", "", "", "", ""};
    QTest::newRow("the first subject holds") << "mailto:a@x.org?subject=one&subject=two" << true
                                            << QStringList{"a@x.org", "", "", "one", ""};
    // A link of another scheme fails and leaves every field empty, even though its query holds a
    // to field.
    QTest::newRow("not a mailto link") << "https://example.org/?to=a@x.org" << false
                                       << QStringList{"", "", "", "", ""};
}

void tst_MailtoLink::parse()
{
    QFETCH(QString, link);
    QFETCH(bool, ok);
    QFETCH(QStringList, fields);
    MailtoLink::Fields got;
    QCOMPARE(MailtoLink::parse(link, &got), ok);
    // The braces build one list from the five fields in column order, so a mismatch in any field
    // fails the row.
    QCOMPARE((QStringList{got.to, got.cc, got.bcc, got.subject, got.body}), fields);
}

QTEST_GUILESS_MAIN(tst_MailtoLink)
#include "tst_MailtoLink.moc"
