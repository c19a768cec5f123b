/*
 * Runs the built program as a child process inside a temporary copy of its installed folder tree,
 * and checks where it puts its settings. Each test builds an Installed tree, checks ok() before
 * relying on it, starts the program through start(), and ends it with stop(), whose result must be
 * 0. The evidence comes from outside the process: the config file that appears on disk, and in one
 * test an HTTP reply from the program.
 */
#include "support/Files.h"
#include "support/RawHttp.h"
#include "support/StationHttp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvarin::test;

namespace {

// Compared as a whole with the file the program writes, so a change to a default value, a key or
// the order of keys there has to be repeated here.
const QByteArray DefaultConfig = "[Connection]\nPort=COM1\nAutoOpen=0\n[System]\nPromptClose=0\n"
                                 "Tray=0\n[Network]\nNetPort=17000\nAutoStart=0\n";

// Carriage returns are dropped so that the comparison with DefaultConfig holds for both CRLF and
// LF files.
QByteArray textOf(const QString& path) {
    return fileBytes(path).replace('\r', "");
}

// The program laid out as the package installs it: usr/bin/kelvarin in a folder nobody may
// write, its window in usr/libexec/kelvarin, the pictures in usr/share/kelvarin, and the
// user's own config folder. Root may write
// anywhere, so under root the program runs as the user "nobody" (65534).
class Installed {
public:
    Installed() {
        const QDir dir(root_.path());
        dir.mkpath(QStringLiteral("usr/bin"));
        dir.mkpath(QStringLiteral("usr/share/kelvarin"));
        dir.mkpath(QStringLiteral("usr/libexec/kelvarin"));
        for (const char* sub : {"xdg", "home", "work"})
            dir.mkpath(QString::fromLatin1(sub));
        QFile::copy(QStringLiteral(KELVARIN_EXE), exe());
        QFile::copy(QStringLiteral(KELVARIN_WINDOW_EXE),
                    dir.filePath(QStringLiteral("usr/libexec/kelvarin/kelvarin-window")));
        const QDir assets(QStringLiteral(KELVARIN_ASSETS_DIR));
        for (const QString& name : assets.entryList({QStringLiteral("*.bmp")}, QDir::Files))
            QFile::copy(assets.filePath(name),
                        dir.filePath(QStringLiteral("usr/share/kelvarin/") + name));
        ::chmod(QFile::encodeName(root_.path()).constData(), 0755);
        // Ownership changes are needed only under root: the three folders made above would
        // otherwise belong to root, and user 65534 could not write its settings there.
        asNobody_ = ::geteuid() == 0;
        if (asNobody_) {
            for (const char* sub : {"xdg", "home", "work"})
                ok_ &=
                    ::chown(QFile::encodeName(dir.filePath(QString::fromLatin1(sub))).constData(),
                            65534, 65534) == 0;
        }
        // Comes after the copying, because a non-root owner could no longer add the executable to
        // a 0555 folder.
        ok_ &= ::chmod(QFile::encodeName(bin()).constData(), 0555) == 0;
    }
    // This body runs before root_ is destroyed, so the folder is writable again when QTemporaryDir
    // deletes its contents.
    ~Installed() { ::chmod(QFile::encodeName(bin()).constData(), 0755); }

    bool ok() const { return ok_; }
    QString bin() const { return root_.filePath(QStringLiteral("usr/bin")); }
    QString exe() const { return bin() + QStringLiteral("/kelvarin"); }
    QString xdg() const { return root_.filePath(QStringLiteral("xdg")); }
    QString work() const { return root_.filePath(QStringLiteral("work")); }
    QString userConfig() const { return xdg() + QStringLiteral("/kelvarin/config.ini"); }

    void start(QProcess& process, const QStringList& arguments = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg());
        env.insert(QStringLiteral("HOME"), root_.filePath(QStringLiteral("home")));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work());
        // With the channels merged, readAll() also returns stderr, which the failure message of
        // the second run uses.
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (asNobody_)
            process.setChildProcessModifier([] {
                // The order matters: once setuid has given up root, the groups can no longer be
                // changed. On failure the child leaves with 127 instead of running the program
                // with root's rights.
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(127);
            });
        process.start(exe(), arguments);
        process.waitForStarted(10000);
    }

private:
    QTemporaryDir root_;
    bool asNobody_ = false;
    bool ok_ = true;
};

// Returns the exit code, or -1 if the program outlives the 10 seconds after the terminate request
// and has to be killed, so a hang also fails a comparison with 0.
int stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitCode();
}

} // namespace

class PlacesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The windowed program in a folder it cannot write keeps its settings in the user's
    // config folder, and finds the pictures where the package put them: the HTTP server
    // starts only after the pictures of the first push have loaded.
    void readOnlyProgramFolderUsesTheUserConfigFolder() {
        Installed app;
        QVERIFY(app.ok());
        // Declared after app and so destroyed first: if a check returns early, QProcess kills the
        // child before the tree is removed.
        QProcess first;
        app.start(first);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(app.userConfig()), DefaultConfig, 10000);
        QCOMPARE(stop(first), 0);
        QVERIFY(!QFileInfo::exists(app.bin() + QStringLiteral("/config.ini")));

        const quint16 port = freePort();
        // The first run has ended by now, so it cannot overwrite these settings before the second
        // run reads them.
        writeFile(app.userConfig(), configText({.netPort = port}));
        QProcess second;
        app.start(second);
        QVERIFY2(waitListening(port), second.readAll().constData());
        QCOMPARE(bodyOf(stationGet(port, "GetTrafficState")), QByteArray("0000"));
        QCOMPARE(stop(second), 0);
    }

    void configOptionWins() {
        Installed app;
        QVERIFY(app.ok());
        const QString site = app.work() + QStringLiteral("/site.ini");
        QProcess process;
        app.start(process, {QStringLiteral("--config"), site});
        QTRY_COMPARE_WITH_TIMEOUT(textOf(site), DefaultConfig, 10000);
        QCOMPARE(stop(process), 0);
        // Checks for the folder, not just config.ini, so even an empty one left in the user's
        // config area fails the test.
        QVERIFY(!QFileInfo::exists(app.xdg() + QStringLiteral("/kelvarin")));
    }
};

// The test itself needs no display; only the child loads a GUI platform, set to offscreen in
// start().
QTEST_GUILESS_MAIN(PlacesTest)
#include "tst_places.moc"
