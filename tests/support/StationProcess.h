#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace kelvarin::test {

// Resident memory says little about the program under a sanitizer (shadow memory, the
// freed-memory quarantine): memory checks apply to ordinary builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool MemoryIsMeasured = false;
#else
inline constexpr bool MemoryIsMeasured = true;
#endif

// The real program as a process: the built executable and its pictures copied into a
// folder of their own (so that its "config.ini" is the test's), started from another
// working directory on the offscreen platform. Its output goes to "output.txt" in the
// working directory, so that a chatty program never blocks on a full pipe.
class StationProcess {
public:
    StationProcess();
    ~StationProcess();

    QString appDir() const { return app_.path(); }
    QString workDir() const { return work_.path(); }
    void writeConfig(const QByteArray& text) const;
    // An environment variable for the next start(), or one taken away.
    void setEnvironment(const QString& name, const QString& value);
    void unsetEnvironment(const QString& name);
    // The command-line arguments of the next start().
    void setArguments(const QStringList& arguments) { arguments_ = arguments; }
    // Writes `text` as "site.ini" in the working directory and makes the next start() run
    // headless on that file.
    void useHeadlessConfig(const QByteArray& text);

    void start();
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    // Asks the program to end (SIGTERM) and waits; kills it if it does not end in time.
    int stop();
    // Sends SIGTERM and returns at once.
    void terminate();
    // Waits for the program to end by itself; false when it is still running.
    bool waitForExit(int timeoutMs);
    int exitCode() const { return process_.exitCode(); }
    bool crashed() const { return process_.exitStatus() == QProcess::CrashExit; }
    QByteArray output();

    // What the system says about the running process (Linux /proc); -1 when not running.
    qint64 pid() const;
    qint64 rssKb() const;    // resident memory
    int fdCount() const;     // open file descriptors
    qint64 cpuTicks() const; // user + system time, in clock ticks
    int threadCount() const;
    // Whether the process holds a descriptor of `path` (after resolving links).
    bool holdsFile(const QString& path) const;

private:
    QTemporaryDir app_;
    QTemporaryDir work_;
    QProcess process_;
    QProcessEnvironment env_;
    QStringList arguments_;
    qint64 outputRead_ = 0;
};

} // namespace kelvarin::test
