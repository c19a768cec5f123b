// Secrets: the token compare and the masking of tokens in what is logged.

#include "core/Secret.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace kelvarin;

namespace {

// Returns the 32 raw bytes, not hex text, so valid positions run from 0 to 31.
QByteArray digest(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// A wrong token whose digest shares the byte at `position` with the right one's.
QByteArray wrongTokenSharingDigestByte(const QByteArray& right, qsizetype position) {
    const char wanted = digest(right).at(position);
    // There is no upper limit because a match comes soon: one digest byte has 256 values, so about
    // 256 guesses are needed on average. Every guess starts with "guess-" and so cannot be the
    // right token "s3cret" itself.
    for (int i = 0;; ++i) {
        const QByteArray candidate = "guess-" + QByteArray::number(i);
        if (digest(candidate).at(position) == wanted)
            return candidate;
    }
}

} // namespace

// Qt Test pairs each slot with the one of the same name plus "_data": the latter fills a table,
// and the test runs once for each row. Column names and types there must match the QFETCH lines of
// the test.
class SecretTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every byte of the digests counts, the first and the last included.
    void compare_data() {
        QTest::addColumn<QByteArray>("presented");
        QTest::addColumn<bool>("same");
        QTest::newRow("right") << QByteArray("s3cret") << true;
        QTest::newRow("one letter") << QByteArray("s3creT") << false;
        QTest::newRow("shorter") << QByteArray("s3cre") << false;
        // A missing token must not pass as a match for a set one.
        QTest::newRow("empty") << QByteArray() << false;
        // Position 31 is the last byte of the digest. A compare that let a later byte overwrite an
        // earlier difference would call these two equal.
        QTest::newRow("same last digest byte")
            << wrongTokenSharingDigestByte("s3cret", 31) << false;
        // The counterpart at position 0: a compare that stopped after the first byte would accept
        // this token.
        QTest::newRow("same first digest byte")
            << wrongTokenSharingDigestByte("s3cret", 0) << false;
    }

    void compare() {
        QFETCH(QByteArray, presented);
        QFETCH(bool, same);
        QCOMPARE(sameSecret(presented, "s3cret"), same);
    }

    void masked_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("query") << "SetTrafficState=0101&token=abc"
                               << "SetTrafficState=0101&token=***";
        QTest::newRow("first") << "token=abc"
                               << "token=***";
        // The name is matched in any letter case but goes out as it was written.
        QTest::newRow("letter case") << "TOKEN=abc&x=1"
                                     << "TOKEN=***&x=1";
        // %6F is "o", so the name decodes to "token". The output keeps the escape: names are
        // decoded for the match, not in the logged text.
        QTest::newRow("escaped name") << "t%6Fken=abc"
                                      << "t%6Fken=***";
        QTest::newRow("escaped equals sign") << "SetTrafficState=0100&token%3Ds3cret"
                                             << "SetTrafficState=0100&token%3D***";
        // %25 is "%", so one decoding gives "t%6Fken%3Ds3cret" and the second "token=s3cret". The
        // mask still ends at the plain "&".
        QTest::newRow("escaped twice") << "t%256Fken%253Ds3cret&x=1"
                                       << "t%256Fken%253D***&x=1";
        QTest::newRow("form blanks around the name") << "+token+=s3cret"
                                                     << "+token+=***";
        // A blank does not end the value, so the mask also swallows " HTTP/1.1". Losing harmless
        // text is accepted here over showing part of a token.
        QTest::newRow("request line") << "GET /?token%3Ds3cret HTTP/1.1"
                                      << "GET /?token%3D***";
        QTest::newRow("decoded value with blanks and a question mark")
            << "token=s3 cr?et&SetTrafficState=1111"
            << "token=***&SetTrafficState=1111";
        QTest::newRow("bearer") << "Authorization: Bearer s3cret"
                                << "Authorization: Bearer ***";
        // Near misses of "token=".
        QTest::newRow("names holding token") << "tokens=abc&access_token=1&X-Token=2&token"
                                             << "tokens=***&access_token=***&X-Token=***&token";
        // The last name has no equals sign after it and so nothing to hide, even though it begins
        // with "token".
        QTest::newRow("names holding token, one bare") << "tokens=abc&mytoken=1&tokenless"
                                                       << "tokens=***&mytoken=***&tokenless";
        // %26 is "&": the escaped separator still starts a new parameter, and the text before it
        // stays readable.
        QTest::newRow("escaped separator") << "SetTrafficState=0100%26token%3Ds3cret"
                                           << "SetTrafficState=0100%26token%3D***";
        QTest::newRow("escaped separator, twice") << "SetTrafficState=0100%2526token%253Ds3cret&x=1"
                                                  << "SetTrafficState=0100%2526token%253D***&x=1";
        QTest::newRow("semicolon") << "SetTrafficState=0100;token=s3cret"
                                   << "SetTrafficState=0100;token=***";
        QTest::newRow("blank before the equals sign") << "SetTrafficState=0100&token+=s3cret"
                                                      << "SetTrafficState=0100&token+=***";
        // The value of x itself holds "token=", so the search cannot stop at the first equals sign
        // of a parameter.
        QTest::newRow("after another equals sign") << "x=token=s3cret&y=1"
                                                   << "x=token=***&y=1";
        // "tokenless" must not reach over the "&" to the equals sign of "broken", and "to=ken"
        // does not spell the name without a break.
        QTest::newRow("other names") << "tokenless&broken=1&to=ken"
                                     << "tokenless&broken=1&to=ken";
        QTest::newRow("nothing to mask") << "SetTrafficState=0101"
                                         << "SetTrafficState=0101";
        QTest::newRow("empty") << ""
                               << "";
    }

    void masked() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // Without a second argument the masking goes by the parameter's name or the Bearer scheme
        // alone, as no secret is known.
        QCOMPARE(maskTokens(text), shown);
    }

    // The configured token wherever it stands: in the path, in a parameter of any name, as it
    // is or percent-encoded (once or more, in any letter case of the escapes).
    void maskedSecret_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("in the path") << "GET /s3cret/?SetTrafficState=0100 HTTP/1.1"
                                     << "GET /***/?SetTrafficState=0100 HTTP/1.1";
        QTest::newRow("another name") << "SetTrafficState=0100&key=s3cret&x=1"
                                      << "SetTrafficState=0100&key=***&x=1";
        // %73 is "s" and %33 is "3", so the escapes and the plain rest together spell the secret.
        // The whole escaped stretch becomes a single mask.
        QTest::newRow("escaped") << "x=%73%33cret"
                                 << "x=***";
        QTest::newRow("escaped, lower-case hex, twice") << "a=%2573%2533cret&b"
                                                        << "a=***&b";
        QTest::newRow("twice in one line") << "s3cret s3cret"
                                           << "*** ***";
        // The secret needs no word borders around it; the letters on both sides stay.
        QTest::newRow("inside a longer word") << "xs3cretx"
                                              << "x***x";
        QTest::newRow("not there") << "s3cre t"
                                   << "s3cre t";
        // The letter takes two bytes in UTF-8, C3 and A4, so the escapes must be joined as bytes
        // before they are read as text.
        QTest::newRow("UTF-8 escaped") << "x=p%C3%A4ss"
                                       << "x=***";
    }

    void maskedSecret() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The row's name selects the secret. Renaming that row without changing this line would
        // search its text for "s3cret" and fail the test.
        const QString secret = QTest::currentDataTag() == QByteArrayView("UTF-8 escaped")
                                   ? QStringLiteral("p\u00e4ss")
                                   : QStringLiteral("s3cret");
        QCOMPARE(maskTokens(text, secret), shown);
    }
};

// These tests need no application object or event loop. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(SecretTest)
#include "tst_secret.moc"
