#pragma once

#include "io/HttpServer.h"
#include "journal/Weighings.h"
#include "station/Router.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

namespace kelvarin {

class JournalRecorder;
class Weighing;
class WeighingKey;

// Registers weighings (POST /api/weighings) on the main thread. A weighing is registered when
// the weight is current and stable (as /api/status judges it) within the request's waitMs, at
// or above MinWeight, the platform came within ZeroBand of zero since the last weighing (or
// since start), and the platform's sensors do not say the vehicle is off position (without
// sensors positioned is null). A weight not current, not stable or below the minimum is
// waited on for waitMs (the truck may still be driving on); the answer is the verdict at its
// end. Its id is the journal's last weighing id + 1, its record is
// on the disk and signed before the answer leaves. A wait never blocks: each new reading, or
// the wait's end, looks again.
class WeighingRegistrar : public QObject {
    Q_OBJECT
public:
    struct Options {
        double minWeight = 0;
        double zeroBand = 0;
        QString unit = QStringLiteral("kg");
    };

    WeighingRegistrar(const Weighing& weighing, JournalRecorder& journal,
                      QObject* parent = nullptr);
    ~WeighingRegistrar() override;

    void setOptions(const Options& options) { options_ = options; }
    // Whether the vehicle stands wholly on the platform now; none: no sensors tell.
    using Positioned = std::function<std::optional<bool>()>;
    void setPositioned(Positioned positioned) { positioned_ = std::move(positioned); }
    // The signing key; without one (`why` says why) every registration is answered 503.
    void setKey(std::shared_ptr<const WeighingKey> key, const QString& why);

    // Answers 201 {"weighing": …}, 409 {"error": "Not stable" | "Below minimum" | "No return
    // to zero" | "Not positioned"}, 503 "No current weight: …" (as GetWeight), or 503 when no
    // journal or key can keep it. `refused` hears a 409 or 503 before the answer leaves.
    void submit(const WeighingWrite& write, HttpReply reply,
                std::function<void(const QString& cause)> refused);

    // The last weighing registered in this run; none yet.
    const std::optional<RegisteredWeighing>& last() const { return last_; }

    // Answers every waiting request as things stand (at stop).
    void finishWaiting();

Q_SIGNALS:
    // A weighing is on the disk; the station publishes it before the answer leaves.
    void registered(const kelvarin::RegisteredWeighing& weighing);

private:
    struct Waiting;
    struct Verdict {
        int status = 0; // 0: may register
        QString text;
        bool mayWait = false; // a later reading may change it
    };
    Verdict judge() const;
    // Registers or refuses; false when the request is to wait on (not `final`).
    bool attempt(Waiting& waiting, bool final);
    void readingTaken();

    const Weighing& weighing_;
    JournalRecorder& journal_;
    Options options_;
    Positioned positioned_;
    std::shared_ptr<const WeighingKey> key_;
    QString keyProblem_;
    bool zeroSeen_ = false; // the platform came to zero since the last weighing (or start)
    std::optional<RegisteredWeighing> last_;
    std::list<std::unique_ptr<Waiting>> waiting_;
};

} // namespace kelvarin
