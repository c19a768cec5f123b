// The big weight digits: every text shows whole and centred between the middle arrows, the
// font shrinks only as far as needed, and the digits turn grey while the weight is stale.

#include "core/WeightText.h"
#include "support/AppDir.h"
#include "support/BoxRecorder.h"
#include "ui/GlyphButton.h"
#include "ui/MainWindow.h"
#include "ui/WeightDisplay.h"

#include <QApplication>
#include <QFontMetrics>
#include <QtTest>

using namespace kelvarin;
using namespace kelvarin::test;

namespace {

int textWidth(const WeightDisplay& label) {
    return QFontMetrics(label.font()).horizontalAdvance(label.text());
}

QString withSeparator(const char* text) {
    return QString::fromLatin1(text).replace(QLatin1Char(','), startupDecimalSeparator());
}

} // namespace

class WeightDisplayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { startupDecimalSeparator(); }

    void textShowsWhole_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fullSize");
        QTest::newRow("start") << withSeparator("0,000") << false;
        QTest::newRow("zero") << QStringLiteral("0") << true;
        QTest::newRow("short") << withSeparator("1,5") << true;
        QTest::newRow("widest") << withSeparator("655,35") << false;
        QTest::newRow("tenths") << withSeparator("120,5") << false;
    }

    // In the window's label: the text fits its width, which spans the room between the two
    // middle arrows with equal margins; a short weight keeps the full size (the others
    // depend on the font at hand), and no text goes below the size at which the widest
    // weight fits.
    void textShowsWhole() {
        QFETCH(QString, text);
        QFETCH(bool, fullSize);
        AppDir dir;
        BoxRecorder boxes;
        MainWindow form(dir.path());
        WeightDisplay& label = *form.weightDisplay;
        form.showWeight(text);

        QCOMPARE(label.text(), text);
        QVERIFY2(textWidth(label) <= label.contentsRect().width(),
                 qPrintable(QStringLiteral("%1 px in %2 px")
                                .arg(textWidth(label))
                                .arg(label.contentsRect().width())));
        const int leftGap = label.geometry().left() - form.lightButton(10)->geometry().right();
        const int rightGap = form.lightButton(11)->geometry().left() - label.geometry().right();
        QCOMPARE(leftGap, rightGap);
        QCOMPARE(label.alignment(), Qt::Alignment(Qt::AlignCenter));

        if (fullSize)
            QCOMPARE(label.font().pixelSize(), WeightDisplay::FullPixelSize);
        form.showWeight(WeightDisplay::widestWeight());
        const int floor = label.font().pixelSize();
        form.showWeight(text);
        QVERIFY(label.font().pixelSize() >= floor);
        QVERIFY(floor < WeightDisplay::FullPixelSize); // the widest needs shrinking at 43 px
        QVERIFY(boxes.shown.isEmpty());
    }

    // The stable mark: a small dot beside the digits while the station says the weight is
    // stable, gone when it says otherwise.
    void stableMark() {
        AppDir dir;
        BoxRecorder boxes;
        MainWindow form(dir.path());
        WeightDisplay& label = *form.weightDisplay;
        const auto markShown = [&label] {
            const QImage image = label.grab().toImage();
            const QColor centre = image.pixelColor(label.stableMarkRect().center());
            return centre.green() > 100 && centre.red() < 50;
        };
        QVERIFY(!markShown());
        form.showWeightStable(true);
        QVERIFY(label.isStable());
        QVERIFY(markShown());
        form.showWeightStable(false);
        QVERIFY(!markShown());
        QVERIFY(boxes.shown.isEmpty());
    }

    // A text wider than any weight stays at the floor rather than shrinking further.
    void neverBelowTheWidestWeight() {
        WeightDisplay label(QStringLiteral("0"));
        label.resize(113, 52);
        label.setWeightText(WeightDisplay::widestWeight());
        const int floor = label.font().pixelSize();
        label.setWeightText(QStringLiteral("1,23456789012345E-5"));
        QCOMPARE(label.font().pixelSize(), floor);
    }

    // The window greys the digits while its station has no current weight: from the start
    // when no reply has come, never with MaxAgeMs=0.
    void windowFollowsTheStation() {
        for (const bool classic : {false, true}) {
            AppDir dir;
            BoxRecorder boxes;
            dir.writeConfig(classic ? "[Weight]\nMaxAgeMs=0\n" : "");
            MainWindow form(dir.path());
            QCOMPARE(form.weightDisplay->isCurrent(), classic);
            form.showWeightCurrent(true);
            QVERIFY(form.weightDisplay->isCurrent());
        }
    }

    void greyWhileNotCurrent() {
        WeightDisplay label(QStringLiteral("12,5"));
        const auto colour = [&label] { return label.palette().color(QPalette::WindowText); };
        QCOMPARE(colour(), QColor(Qt::black));
        label.setCurrent(false);
        QCOMPARE(colour(), QColor(Qt::gray));
        QCOMPARE(label.text(), QStringLiteral("12,5"));
        label.setCurrent(true);
        QCOMPARE(colour(), QColor(Qt::black));
    }
};

QTEST_MAIN(WeightDisplayTest)
#include "tst_weightdisplay.moc"
