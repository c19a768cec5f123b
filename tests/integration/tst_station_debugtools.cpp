// The debug area's tools of the main window on a real line, and "Save to file".

#include "support/Hex.h"
#include "support/StationOnLine.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarin;
using kelvarin::test::hex;
using kelvarin::test::LineConfig;
using kelvarin::test::spaced;
using kelvarin::test::StationOnLine;

namespace {

// Runs the test in a working directory of its own and goes back afterwards.
class WorkingDir {
public:
    WorkingDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~WorkingDir() { QDir::setCurrent(previous_); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class StationDebugToolsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Kelvarin")); }

    void testPacket() {
        StationOnLine st;
        QVERIFY(st.connectPort());
        st.clearLogAndLine();

        st.form->Button7->click();

        QCOMPARE(st.log(), (QStringList{"FF 21 20 49 B7 03 ", "Отправлено: 6"}));
        QCOMPARE(spaced(st.line.readAvailable()), QStringLiteral("FF 21 20 49 B7 03"));
        QVERIFY(st.boxes.shown.isEmpty());
    }

    void send_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("AB") << "AB" << hex("41 42");
        QTest::newRow("Cyrillic letter: low 8 bits") << "Ж" << hex("16");
        QTest::newRow("no framing, nothing added")
            << QString::fromLatin1("\x7f\xff") << hex("7F FF");
        QTest::newRow("empty") << "" << QByteArray();
    }

    // The field's text goes out as typed, one byte per character; the field keeps it.
    void send() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        StationOnLine st;
        QVERIFY(st.connectPort());
        st.clearLogAndLine();
        st.form->Edit1->setText(text);

        st.form->Button10->click();

        QCOMPARE(st.log(), QStringList{QStringLiteral("Вручную отправлено: ") +
                                       QString::number(bytes.size())});
        QCOMPARE(spaced(st.line.readAvailable()), spaced(bytes));
        QCOMPARE(st.form->Edit1->text(), text);
    }

    void testPacketAndSendDoNothingOnAClosedPort() {
        StationOnLine st;
        st.clearLogAndLine();
        st.form->Edit1->setText(QStringLiteral("AB"));

        st.form->Button7->click();
        st.form->Button10->click();

        QVERIFY(st.log().isEmpty());
        QVERIFY(st.boxes.shown.isEmpty());
        QCOMPARE(st.line.readExactly(1, 50), QByteArray());
    }

    void clearButtons() {
        StationOnLine st;
        TMainForm& form = *st.form;
        form.Memo2->setPlainText(QStringLiteral("notes"));
        form.Edit1->setText(QStringLiteral("AB"));
        QVERIFY(!st.log().isEmpty());

        form.Button6->click();
        QVERIFY(form.Memo1->toPlainText().isEmpty());
        QCOMPARE(form.Memo2->toPlainText(), QStringLiteral("notes"));

        form.OperatorLog(QStringLiteral("x"));
        form.Button11->click();
        QVERIFY(form.Memo2->toPlainText().isEmpty());
        QCOMPARE(st.log(), QStringList{"x"});
        QCOMPARE(form.Edit1->text(), QStringLiteral("AB"));
    }

    // "protocol.txt" in the working directory: the log in Windows-1251, lines ended by CR LF;
    // each save replaces the file.
    void saveToFile() {
        WorkingDir cwd;
        StationOnLine st; // start-up logs "Порт не подключен!"
        st.form->OperatorLog(QStringLiteral("Вес: 12,34"));

        st.form->Button8->click();

        QVERIFY(st.boxes.shown.isEmpty());
        QCOMPARE(spaced(readAll(cwd.file(QStringLiteral("protocol.txt")))),
                 spaced(hex("CF EE F0 F2 20 ED E5 20 EF EE E4 EA EB FE F7 E5 ED 21 0D 0A"
                            "C2 E5 F1 3A 20 31 32 2C 33 34 0D 0A")));
        QVERIFY(!QFile::exists(st.dir.file(QStringLiteral("protocol.txt"))));

        st.form->Button6->click();
        st.form->Button8->click();
        QCOMPARE(readAll(cwd.file(QStringLiteral("protocol.txt"))), QByteArray());
    }

    void saveToFileThatCannotBeCreated_data() {
        QTest::addColumn<bool>("directory");
        QTest::newRow("a folder of that name") << true;
        QTest::newRow("a read-only file") << false;
    }

    void saveToFileThatCannotBeCreated() {
        QFETCH(bool, directory);
        WorkingDir cwd;
        const QString path = cwd.file(QStringLiteral("protocol.txt"));
        if (directory) {
            QVERIFY(QDir().mkdir(path));
        } else {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
            old.close();
            QVERIFY(old.setPermissions(QFileDevice::ReadOwner));
        }
        StationOnLine st;
        const QStringList before = st.log();

        st.form->Button8->click();

        QCOMPARE(st.boxes.shown.size(), 1);
        const QString prefix = QStringLiteral("Cannot create file \"%1\". ").arg(path);
        QVERIFY2(st.boxes.shown[0].startsWith(prefix), qPrintable(st.boxes.shown[0]));
        QVERIFY(st.boxes.shown[0].size() > prefix.size());
        QCOMPARE(st.log(), before);
        if (!directory)
            QCOMPARE(readAll(path), QByteArray("old"));
    }
};

QTEST_MAIN(StationDebugToolsTest)
#include "tst_station_debugtools.moc"
