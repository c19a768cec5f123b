/*
 * Checks the two steps that turn a request's raw text into parameters. joinRawParams puts the body
 * before the query, and parameterList cuts the joined text at each & and then decodes the pieces.
 * Each test reads its rows from the function of the same name ending in _data, which Qt Test runs
 * first.
 */
#include "core/HttpParameters.h"

#include <QTest>

using namespace kelvarin;

class TestHttpParameters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void joinsBodyBeforeQuery_data();
    void joinsBodyBeforeQuery();
    void cutsAndDecodes_data();
    void cutsAndDecodes();
};

void TestHttpParameters::joinsBodyBeforeQuery_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("raw");
    QTest::newRow("both") << "a=1"
                          << "b=2"
                          << "a=1&b=2";
    QTest::newRow("body only") << "GetWeight"
                               << ""
                               << "GetWeight";
    QTest::newRow("query only") << ""
                                << "GetWeight"
                                << "GetWeight";
    QTest::newRow("neither") << ""
                             << ""
                             << "";
    // The separator is added whenever both parts have text, even after a body that already ends
    // with one. The doubled & later yields an empty entry.
    QTest::newRow("body ends with &") << "a&"
                                      << "b"
                                      << "a&&b";
}

void TestHttpParameters::joinsBodyBeforeQuery() {
    QFETCH(QString, body);
    QFETCH(QString, query);
    QFETCH(QString, raw);
    QCOMPARE(joinRawParams(body, query), raw);
}

void TestHttpParameters::cutsAndDecodes_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("empty source") << "" << QStringList{};
    QTest::newRow("one key") << "GetWeight" << QStringList{"GetWeight"};
    QTest::newRow("in order, duplicates kept") << "b=1&a&b=1" << QStringList{"b=1", "a", "b=1"};
    QTest::newRow("empty entries between &") << "a&&b" << QStringList{"a", "", "b"};
    // An empty piece after the last & is dropped, but empty pieces before an & are kept. So a&
    // gives one entry, a&& gives two, and a lone & gives one empty entry.
    QTest::newRow("trailing & adds none") << "a&" << QStringList{"a"};
    QTest::newRow("two trailing &") << "a&&" << QStringList{"a", ""};
    QTest::newRow("leading & gives an empty first entry") << "&a" << QStringList{"", "a"};
    QTest::newRow("lone &") << "&" << QStringList{""};
    QTest::newRow("semicolon is ordinary") << "a;b&c" << QStringList{"a;b", "c"};
    QTest::newRow("plus becomes blank") << "x=a+b" << QStringList{"x=a b"};
    QTest::newRow("escaped plus stays plus") << "x=a%2Bb" << QStringList{"x=a+b"};
    // Cutting has to come before decoding; otherwise the & from %26 would split this value in two.
    QTest::newRow("escaped & does not cut") << "x=a%26b&c" << QStringList{"x=a&b", "c"};
    QTest::newRow("lower and upper hex") << "%4a%4A" << QStringList{"JJ"};
    // The bytes ef bb bf are the UTF-8 form of U+FEFF, which must stay in the text and not be
    // dropped as a byte order mark.
    QTest::newRow("lower-case escapes, a to f in either place")
        << "%2f%c3%a9%ef%bb%bf" << QStringList{QString::fromUtf8("/\u00e9\ufeff")};
    QTest::newRow("invalid escapes stay") << "%zz%4%" << QStringList{"%zz%4%"};
    QTest::newRow("escape at the end cut short") << "a%2" << QStringList{"a%2"};
    // Decoding makes a single pass: %25 becomes a percent sign, and the 41 after it is not read
    // again as an escape.
    QTest::newRow("escaped percent decoded once") << "%2541" << QStringList{"%41"};
    QTest::newRow("escaped UTF-8") << "w=%D0%96" << QStringList{QString::fromUtf8("w=Ж")};
    // Each character of the raw text stands for one byte. D0 and 96 arrive as two Latin-1
    // characters and are joined into one letter when the bytes are read as UTF-8.
    QTest::newRow("raw UTF-8 bytes as Latin-1 text")
        << QString::fromLatin1("w=\xD0\x96") << QStringList{QString::fromUtf8("w=Ж")};
    QTest::newRow("invalid UTF-8 does not vanish") << "%FF" << QStringList{QString(QChar(0xFFFD))};
    QTest::newRow("key with empty value") << "SetTrafficState=" << QStringList{"SetTrafficState="};
    QTest::newRow("entry of only =") << "=&=x" << QStringList{"=", "=x"};
}

void TestHttpParameters::cutsAndDecodes() {
    QFETCH(QString, raw);
    QFETCH(QStringList, entries);
    QCOMPARE(parameterList(raw), entries);
}

QTEST_APPLESS_MAIN(TestHttpParameters)
#include "tst_httpparameters.moc"
