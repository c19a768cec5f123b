// kelvarin-journal: checks the station's journal of record and prints it.
//
//   kelvarin-journal verify [--expect-head HASH] [--key-file PATH] [DIR]
//                                             the first break of the chain, or
//                                             "N records, chain intact"; exit 0 when intact,
//                                             3 when keyed records could not be checked
//   kelvarin-journal show [--since T] [DIR]   the records as a table (T: a record number,
//                                             or a UTC date or time in ISO 8601)
//   kelvarin-journal receipt PUBLIC_KEY.pem RECEIPT.json
//                                             checks one signed weighing; exit 0 when valid
//
// DIR is the journal's folder, "journal" in the working directory by default.

#include "journal/JournalKey.h"
#include "journal/JournalReader.h"
#include "journal/JournalVerifier.h"
#include "journal/WeighingKey.h"
#include "journal/Weighings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdio>
#include <limits>

using namespace kelvarin;

namespace {

// Exit codes of the process: the commands return them and main hands them on unchanged. Usage also
// covers a missing folder and a file that cannot be read.
constexpr int Intact = 0;
constexpr int Broken = 1;
constexpr int Usage = 2;
constexpr int KeyNeeded = 3; // no break found, but keyed records' hashes were not checked

const char* const UsageText =
    "Usage: kelvarin-journal verify [--expect-head HASH] [--key-file PATH] [--public-key PEM] "
    "[DIR]\n"
    "       kelvarin-journal show [--since T] [DIR]\n"
    "       kelvarin-journal receipt PUBLIC_KEY.pem RECEIPT.json\n"
    "\n"
    "verify  checks the chain of records across every day file and prints the first break\n"
    "        (file, line, why) or \"N records, chain intact\" and the last record's hash; exit\n"
    "        code 0 when intact, 1 at a break, 2 when DIR is no folder or an option is wrong,\n"
    "        3 when the journal is keyed and no key was given: the records' links and numbers\n"
    "        hold, but their hashes cannot be checked without the key (not a full check).\n"
    "        Every \"pruned\" record is told: the files, days and records it says it removed.\n"
    "        --expect-head HASH: a last hash noted earlier, outside the journal; some record\n"
    "        must have it (records removed from the end are found so).\n"
    "        --key-file PATH: the journal's key ([Journal] KeyFile), to check keyed records.\n"
    "        --public-key PEM: the station's public key (GET /api/identity); every weighing\n"
    "        record's signature is checked with it too.\n"
    "show    prints the records as a table; --since takes a record number (the records after\n"
    "        it) or a UTC date or time in ISO 8601 (the records at or after it).\n"
    "receipt checks a weighing object as the station answered it (GET /api/weighings/<id>,\n"
    "        alone or as {\"weighing\": ...}) against the station's public key: exit 0 when\n"
    "        the signature is valid, 1 naming what does not match, 2 when a file is unusable.\n"
    "DIR     the journal's folder; \"journal\" in the working directory by default.\n";

// Writes UTF-8 whatever the locale and adds the line end itself, so texts passed in carry none.
// The converted bytes live until the fputs call is over.
void print(FILE* to, const QString& text) {
    std::fputs(text.toUtf8().constData(), to);
    std::fputc('\n', to);
}

// Returns the exit code so that a caller can report and leave in one statement, as in "return
// usage(...)".
int usage(const QString& error) {
    print(stderr, QStringLiteral("kelvarin-journal: ") + error);
    std::fputs(UsageText, stderr);
    return Usage;
}

// Two fixed decimals for the table only, so 1234.5 shows as "1234.50". The receipt prints its
// value through journalWeightNumber instead.
QString weightText(double value) {
    return QString::number(value, 'f', 2);
}

// The cells must stay in the order and number of the header row in printTable, which sizes its
// list of widths by that header. Light records show their state change and delivery; the other
// kinds leave "lights" empty and show their detail under "result".
QStringList rowOf(const JournalRecord& r) {
    const bool light = r.kind == JournalKind::Light;
    return {QString::number(r.seq),
            r.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
            journalKindName(r.kind),
            r.event,
            r.source,
            light ? r.oldState + QStringLiteral(" → ") + r.newState : QString(),
            light ? r.delivery : r.detail,
            weightText(r.weight.value),
            QString::number(r.weight.seq),
            r.weight.current ? QStringLiteral("yes") : QStringLiteral("no"),
            r.weight.stable ? QStringLiteral("yes") : QStringLiteral("no"),
            r.weight.ageMs ? QString::number(*r.weight.ageMs) : QStringLiteral("-")};
}

void printTable(const QList<JournalRecord>& records) {
    // The header is a row like the others, so its titles count towards the column widths and an
    // empty list still prints it.
    QList<QStringList> rows{{"seq", "time (UTC)", "kind", "event", "source", "lights", "result",
                             "weight", "w.seq", "current", "stable", "age ms"}};
    for (const JournalRecord& r : records)
        rows << rowOf(r);
    // Widths need every row before the first can be printed. With record numbers up to 12, the
    // "seq" column stays 3 wide because of its title, and "12" gets one blank before the two that
    // part the columns.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                line += QStringLiteral("  ");
            // The last cell is not padded, so lines do not end in blanks.
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i]) : row[i];
        }
        print(stdout, line);
    }
}

// The folder of the journal; empty, after telling why, when it is none.
QString journalDir(const QStringList& rest) {
    // Only the first argument is looked at; verify and show have refused a second one before they
    // call this.
    const QString dir = rest.isEmpty() ? QStringLiteral("journal") : rest.first();
    if (!QFileInfo(dir).isDir()) {
        print(stderr, QStringLiteral("kelvarin-journal: no journal folder %1").arg(dir));
        return {};
    }
    return dir;
}

// Takes lower case only, so the caller has to convert the text first, as verify does.
bool isHashHex(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

// On failure the caller's bytes are left as they were. An empty file is a success that gives empty
// bytes.
bool readFile(const QString& path, QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return true;
}

// Why a weighing's signature does not hold; empty when it does.
QString signatureFault(const RegisteredWeighing& w, const QByteArray& publicKey) {
    const QByteArray signature = QByteArray::fromBase64(w.signature);
    QString error;
    // When the verifier gives an error of its own, that is told; the general text is for a check
    // that ran and simply did not match.
    if (verifyWeighingSignature(publicKey, weighingSignedText(w), signature, &error))
        return {};
    if (!error.isEmpty())
        return error;
    return QStringLiteral("the signature does not match the fields");
}

// Every weighing record's signature, checked with the station's public key.
int verifyWeighings(const QString& dir, const QByteArray& publicKey) {
    qint64 checked = 0;
    // An empty start and the largest int as limit ask for the whole journal, not a page of it.
    for (const JournalRecord& r : readJournal(dir, {}, std::numeric_limits<int>::max())) {
        const std::optional<RegisteredWeighing> w = weighingOfRecord(r);
        // Records of other kinds are neither checked nor counted, so a journal without weighings
        // ends with "0 weighing signatures valid" and counts as Intact.
        if (!w)
            continue;
        const QString fault = signatureFault(*w, publicKey);
        if (!fault.isEmpty()) {
            print(stderr,
                  QStringLiteral("weighing %1 (record %2): %3").arg(w->id).arg(r.seq).arg(fault));
            // The first bad signature ends the run, so later ones are not told.
            return Broken;
        }
        ++checked;
    }
    print(stdout, QStringLiteral("%1 weighing signatures valid").arg(checked));
    return Intact;
}

// One weighing object checked against the public key. A field missing or not of its kind is
// named; a changed value of the right kind shows only as a signature that does not match the
// fields (a signature cannot tell which one changed), and the answer lists the signed ones.
int receipt(const QStringList& rest) {
    // From here on the exit code tells two cases apart: a file that cannot be read gives Usage,
    // while one that was read but does not hold up as a receipt gives Broken.
    if (rest.size() != 2)
        return usage(QStringLiteral("receipt takes a public key and a receipt"));
    QByteArray publicKey;
    QByteArray text;
    if (!readFile(rest.at(0), publicKey))
        return usage(QStringLiteral("cannot read %1").arg(rest.at(0)));
    if (!readFile(rest.at(1), text))
        return usage(QStringLiteral("cannot read %1").arg(rest.at(1)));
    const QJsonDocument document = QJsonDocument::fromJson(text);
    QJsonObject object = document.object();
    // Unwraps {"weighing": {...}} and leaves a bare weighing as it is. Text that is no JSON object
    // gives an empty object here, which passes through harmlessly to the isObject test below.
    if (object.value(u"weighing").isObject())
        object = object.value(u"weighing").toObject();
    if (!document.isObject()) {
        print(stderr, QStringLiteral("invalid: %1 is no JSON object").arg(rest.at(1)));
        return Broken;
    }
    // Fields are read before the signature is tried, so a missing field is named rather than told
    // as a mismatch.
    const WeighingRead read = weighingFromJson(object);
    if (!read.error.isEmpty()) {
        print(stderr, QStringLiteral("invalid: ") + read.error);
        return Broken;
    }
    const QString fault = signatureFault(read.weighing, publicKey);
    if (!fault.isEmpty()) {
        print(stderr, QStringLiteral("invalid: weighing %1: %2 (signed: id, time, value, text, "
                                     "unit, stable, positioned, ref, vehicle, source, reading)")
                          .arg(read.weighing.id)
                          .arg(fault));
        return Broken;
    }
    // The three texts go into one arg call, which fills their places in a single pass: a unit that
    // happened to hold "%4" would be printed as it is, not replaced by the time.
    print(stdout,
          QStringLiteral("valid: weighing %1, %2 %3, %4")
              .arg(read.weighing.id)
              .arg(QString::fromLatin1(journalWeightNumber(read.weighing.value)),
                   read.weighing.unit, read.weighing.time.toUTC().toString(Qt::ISODateWithMs)));
    return Intact;
}

// Works in a fixed order: options, folder, chain of records, then signatures if a public key was
// given. The argument list is taken by value because the loop eats it from the front.
int verify(QStringList rest) {
    JournalVerifyOptions options;
    QByteArray publicKey;
    // Options must stand before the folder, since the loop ends at the first argument without
    // "--". For "--key-file k journal" two arguments are taken and "journal" is left; an option
    // after the folder would count as a second folder. When an option is repeated, its last value
    // holds.
    while (!rest.isEmpty() && rest.first().startsWith(u"--")) {
        const QString option = rest.takeFirst();
        // The name is tested before the value, so an unknown option at the very end is told as
        // unknown and not as lacking a value.
        if (option != u"--expect-head" && option != u"--key-file" && option != u"--public-key")
            return usage(QStringLiteral("unknown option %1").arg(option));
        if (rest.isEmpty())
            return usage(QStringLiteral("%1 needs a value").arg(option));
        const QString value = rest.takeFirst();
        if (option == u"--public-key") {
            if (!readFile(value, publicKey))
                return usage(QStringLiteral("cannot read %1").arg(value));
        } else if (option == u"--expect-head") {
            // Upper case digits are accepted and turned to lower case, both for this test and for
            // the hash that is kept.
            if (!isHashHex(value.toLower()))
                return usage(QStringLiteral("--expect-head %1 is not 64 hex digits").arg(value));
            options.expectHead = value.toLower().toLatin1();
        } else {
            // Only --key-file can reach this branch, because the name test above lets three
            // options through. A new option needs its own branch here as well as a place in that
            // test.
            const JournalKeyRead key = readJournalKeyFile(value);
            if (!key.ok())
                return usage(key.error);
            options.key = key.key;
        }
    }
    if (rest.size() > 1)
        return usage(QStringLiteral("verify takes one folder"));
    const QString dir = journalDir(rest);
    if (dir.isEmpty())
        return Usage;
    const JournalVerdict verdict = verifyJournal(dir, options);
    // A journal whose hashes were not all checked goes to stderr even when no break was found, so
    // stdout carries only a full result.
    print(verdict.fullyChecked() ? stdout : stderr, verdict.text());
    // A broken chain ends the run here, before any signature is looked at.
    if (!verdict.intact())
        return Broken;
    // A bad signature outranks the missing journal key, and good signatures do not make up for it:
    // a keyed journal checked without its key gives 1 with one bad signature and 3 when all are
    // valid.
    if (!publicKey.isEmpty())
        if (const int signatures = verifyWeighings(dir, publicKey); signatures != Intact)
            return signatures;
    return verdict.fullyChecked() ? Intact : KeyNeeded;
}

int show(QStringList rest) {
    JournalSince since;
    // The option is recognised only as the first argument; left out, the default start stands.
    if (!rest.isEmpty() && rest.first() == u"--since") {
        if (rest.size() < 2)
            return usage(QStringLiteral("--since needs a record number or a time"));
        const std::optional<JournalSince> parsed = JournalSince::parse(rest.at(1));
        if (!parsed)
            return usage(
                QStringLiteral("--since %1 is neither a record number nor a time").arg(rest.at(1)));
        since = *parsed;
        // Drops the option and its value, so "--since 120 journal" leaves only "journal" for the
        // folder.
        rest = rest.mid(2);
    }
    if (rest.size() > 1)
        return usage(QStringLiteral("show takes one folder"));
    const QString dir = journalDir(rest);
    if (dir.isEmpty())
        return Usage;
    // All chosen records are held in memory at once, since the table cannot be laid out before the
    // last one is known.
    printTable(readJournal(dir, since, std::numeric_limits<int>::max()));
    return Intact;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The first argument is the program's own name and is dropped; the list must be tested for
    // being empty before takeFirst.
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage(QStringLiteral("say verify or show"));
    const QString command = args.takeFirst();
    // Help that was asked for goes to stdout with code 0; the same text after a mistake goes to
    // stderr with code 2.
    if (command == u"--help" || command == u"-h") {
        std::fputs(UsageText, stdout);
        return Intact;
    }
    if (command == u"verify")
        return verify(args);
    if (command == u"show")
        return show(args);
    if (command == u"receipt")
        return receipt(args);
    return usage(QStringLiteral("unknown command %1").arg(command));
}
