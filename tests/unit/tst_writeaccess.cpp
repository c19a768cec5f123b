// Who may change the lights over HTTP: the address rule answers first (403), then the token
// (401), whichever of the two is set.

#include "station/WriteAccess.h"

#include <QtTest>

using namespace kelvarin;
using Verdict = WriteAccess::Verdict;
// Test columns and QFETCH keep their values in QVariant, which has to know the type. The macro
// specialises a Qt template, so it must stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(WriteAccess::Verdict)

class WriteAccessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void verdicts_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("allowList");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<Verdict>("verdict");

        const QString list = QStringLiteral("127.0.0.1, 10.0.0.0/24");
        QTest::newRow("both set: unlisted address without a token is 403, not 401")
            << "s3cret" << list << "192.168.1.5" << QByteArray() << QStringList{}
            << Verdict::AddressRefused;
        // A right token does not make up for an unlisted address; both conditions have to hold
        // when both are set.
        QTest::newRow("both set: unlisted address with the right token")
            << "s3cret" << list << "192.168.1.5" << QByteArray("Bearer s3cret") << QStringList{}
            << Verdict::AddressRefused;
        QTest::newRow("both set: listed address without a token")
            << "s3cret" << list << "10.0.0.7" << QByteArray() << QStringList{}
            << Verdict::TokenMissing;
        QTest::newRow("both set: listed address, wrong token")
            << "s3cret" << list << "10.0.0.7" << QByteArray("Bearer guess") << QStringList{}
            << Verdict::TokenWrong;
        // The header is left out here, so the token can only come from the request's parameters.
        QTest::newRow("both set: listed address, right token as a parameter")
            << "s3cret" << list << "127.0.0.1" << QByteArray() << QStringList{"token=s3cret"}
            << Verdict::Allowed;
        QTest::newRow("token only: anyone without it")
            << "s3cret"
            << ""
            << "192.168.1.5" << QByteArray() << QStringList{} << Verdict::TokenMissing;
        // A Bearer header with nothing after it counts as no token, not as a wrong one, so the
        // caller gets TokenMissing rather than TokenWrong.
        QTest::newRow("token only: empty bearer")
            << "s3cret"
            << ""
            << "192.168.1.5" << QByteArray("Bearer ") << QStringList{} << Verdict::TokenMissing;
        QTest::newRow("list only: unlisted") << "" << list << "192.168.1.5" << QByteArray()
                                             << QStringList{} << Verdict::AddressRefused;
        // With no token configured the address alone decides, and the missing header does not
        // matter.
        QTest::newRow("list only: listed")
            << "" << list << "10.0.0.200" << QByteArray() << QStringList{} << Verdict::Allowed;
        // With neither rule configured every caller may write, so an unconfigured station is open.
        QTest::newRow("neither: everyone")
            << ""
            << ""
            << "192.168.1.5" << QByteArray() << QStringList{} << Verdict::Allowed;
    }

    void verdicts() {
        QFETCH(QString, token);
        QFETCH(QString, allowList);
        QFETCH(QString, peer);
        QFETCH(QByteArray, authorization);
        QFETCH(QStringList, params);
        QFETCH(Verdict, verdict);
        HttpRequestInfo request;
        request.method = QStringLiteral("PUT");
        request.peer = peer;
        request.authorization = authorization;
        request.params = params;
        // A new WriteAccess is built for each row, so no verdict can depend on the rows before it.
        // The request is a PUT throughout; only the peer, the header and the parameters vary.
        QCOMPARE(WriteAccess(token, allowList).check(request), verdict);
    }
};

QTEST_APPLESS_MAIN(WriteAccessTest)
#include "tst_writeaccess.moc"
