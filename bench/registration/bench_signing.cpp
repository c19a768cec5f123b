// The cost of signing one weighing: the signed text made and signed with a fresh Ed25519 key,
// and a signature checked, each timed over many rounds.
//
//   bench_signing [rounds=20000]

#include "journal/WeighingKey.h"
#include "journal/Weighings.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace kelvarin;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    QTemporaryDir dir;
    // The temporary folder starts empty, so this call makes a new key on each run, and the folder
    // is deleted with its contents when main returns.
    const WeighingKey::Loaded loaded = WeighingKey::loadOrCreate(dir.filePath("key.pem"));
    if (!loaded.key) {
        std::fprintf(stderr, "%s\n", qPrintable(loaded.error));
        return 1;
    }
    RegisteredWeighing w;
    w.time = QDateTime::currentDateTimeUtc();
    w.text = QStringLiteral("24310");
    w.unit = QStringLiteral("kg");
    w.stable = true;
    w.ref = QStringLiteral("Order 2026-12-18/0042");
    w.vehicle = QStringLiteral("A123BC77");
    w.source = QStringLiteral("api 192.168.5.20");
    QByteArray signature;
    auto start = Clock::now();
    // Number, value and reading differ in each round, so no two signatures cover the same text;
    // the other fields stay as set above.
    for (int i = 0; i < rounds; ++i) {
        w.id = std::uint64_t(i + 1);
        w.value = 24310 + i % 100;
        w.reading = std::uint64_t(i * 3);
        signature = loaded.key->sign(weighingSignedText(w));
    }
    const double signUs =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
    start = Clock::now();
    int valid = 0;
    // Must be built from w as the loop left it, because signature holds only the last round's
    // result. With 20000 rounds that is id 20000, value 24409 and reading 59997; changing a signed
    // field here would make the checks below fail.
    const QByteArray text = weighingSignedText(w);
    for (int i = 0; i < rounds; ++i)
        valid += verifyWeighingSignature(loaded.key->publicKeyPem(), text, signature) ? 1 : 0;
    const double verifyUs =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
    std::printf("rounds %d: sign %.1f us each (text included), verify %.1f us each (key read "
                "from PEM included), %d valid\n",
                rounds, signUs, verifyUs, valid);
    // A single failed check gives exit code 1.
    return valid == rounds ? 0 : 1;
}
