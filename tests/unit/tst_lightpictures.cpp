/*
 * Checks the button pictures from two sides: the committed asset files, and the pictures the
 * program draws itself. Asset bitmaps are first parsed by hand from their header bytes and then
 * handed to loadBitmapFile, so a failure shows whether the file or the loader is at fault. The
 * error test feeds the same loader a missing file, damaged files and a directory, and compares the
 * text of the StationError it throws. Files for that test live in a temporary directory; the
 * committed assets are just read.
 */
#include "PictureFiles.h"
#include "core/StationError.h"
#include "ui/LightPictures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace kelvarin;

namespace {

// The fields of a Windows bitmap's file and info headers that say what it holds.
struct BitmapHeader {
    // Stays false when the bytes are too short for the headers, so a truncated file fails the
    // first check on the header.
    bool magic = false;
    qint32 width = 0;
    qint32 height = 0;
    quint16 bitCount = 0;
    quint32 compression = 0;
};

BitmapHeader readHeader(const QByteArray& bytes) {
    BitmapHeader h;
    // 54 bytes are the 14-byte file header plus the 40-byte info header. The furthest field read
    // below starts at 30 and ends at 33, so this one test covers each read.
    if (bytes.size() < 54)
        return h;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    h.magic = bytes.startsWith("BM");
    // Bitmap fields are little-endian on disk; converting them explicitly gives the same numbers
    // on any host.
    h.width = qFromLittleEndian<qint32>(data + 18);
    // Signed on purpose: a negative height marks rows stored top down, which is why assetBitmaps
    // compares the absolute value.
    h.height = qFromLittleEndian<qint32>(data + 22);
    h.bitCount = qFromLittleEndian<quint16>(data + 28);
    h.compression = qFromLittleEndian<quint32>(data + 30);
    return h;
}

// Turns a thrown StationError into its text so it can be compared. An empty result means the file
// loaded; other exception types pass through and fail the test.
QString errorOf(const QString& path) {
    try {
        loadBitmapFile(path);
    } catch (const StationError& e) {
        return e.text();
    }
    return QString();
}

} // namespace

class LightPicturesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void assetBitmaps_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        for (const char* lamp :
             {"none-left-light_32.bmp", "none-right-light_32.bmp", "red-left-light_32.bmp",
              "red-right-light_32.bmp", "green-left-light_32.bmp", "green-right-light_32.bmp"})
            QTest::newRow(lamp) << QString::fromLatin1(lamp) << 32;
        // The arrow files are 65 pixels square, one more than the 64 of the built-in arrows
        // checked in builtinPictures.
        for (const char* arrow : {"to-right-arrow-red.bmp", "to-right-arrow-green.bmp",
                                  "to-left-arrow-red.bmp", "to-left-arrow-green.bmp"})
            QTest::newRow(arrow) << QString::fromLatin1(arrow) << 65;
    }

    // The committed files are uncompressed 24-bit Windows bitmaps of the buttons' size,
    // and the program's own loader reads them.
    void assetBitmaps() {
        QFETCH(QString, name);
        QFETCH(int, size);
        const QString path = QDir(QStringLiteral(KELVARIN_ASSETS_DIR)).filePath(name);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const BitmapHeader h = readHeader(file.readAll());
        QVERIFY(h.magic);
        QCOMPARE(h.width, size);
        QCOMPARE(std::abs(h.height), size);
        QCOMPARE(h.bitCount, quint16(24));
        // Zero is the header's code for plain, uncompressed pixels.
        QCOMPARE(h.compression, 0u);
        QCOMPARE(loadBitmapFile(path).size(), QSize(size, size));
    }

    void assetLogo() {
        QImage logo(QDir(QStringLiteral(KELVARIN_ASSETS_DIR)).filePath("logo.png"), "PNG");
        // An image that failed to load is null and measures 0 by 0, so this comparison also
        // catches a missing or unreadable logo.
        QCOMPARE(logo.size(), QSize(150, 150));
        QVERIFY(logo.hasAlphaChannel());
        QCOMPARE(logo.depth(), 32);
        // Transparent in the corners, opaque in the middle.
        QCOMPARE(qAlpha(logo.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(logo.pixel(75, 75)), 255);
    }

    // Left-hand lamps carry the bar on the right edge, right-hand lamps are their mirror.
    void builtinPictures() {
        const QImage left = builtinLamp(LampSide::Left).toImage();
        const QImage right = builtinLamp(LampSide::Right).toImage();
        QCOMPARE(left.size(), QSize(32, 32));
        QCOMPARE(right.size(), QSize(32, 32));
        // Column 31 is the last of 32 and row 16 lies halfway down, so this pixel sits in the bar.
        QCOMPARE(QColor(left.pixel(31, 16)), QColor(Qt::black));
        QCOMPARE(QColor(right.pixel(0, 16)), QColor(Qt::black));
        // The opposite edge must not be black, or a wholly black picture would pass.
        QVERIFY(QColor(left.pixel(0, 16)) != QColor(Qt::black));
        // Both sides are brought to one pixel format first, so the comparison is about colours and
        // not about how each image is stored.
        QCOMPARE(right.convertToFormat(QImage::Format_RGB888),
                 left.convertToFormat(QImage::Format_RGB888).mirrored(true, false));
        QCOMPARE(builtinArrow(ArrowDirection::Right).size(), QSize(64, 64));
        QCOMPARE(builtinArrow(ArrowDirection::Left).size(), QSize(64, 64));
        for (const PictureFile& f : pictureFiles())
            QCOMPARE(f.image.format(), QImage::Format_RGB888);
    }

    void loadErrorsNameTheFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        const QString missing = dir.filePath(QStringLiteral("to-right-arrow-red.bmp"));
        const QString openError = errorOf(missing);
        QVERIFY2(openError.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(missing)),
                 qPrintable(openError));
        QVERIFY(openError.size() > missing.size() + 20); // the system's reason follows

        const QString invalid = QStringLiteral("Bitmap image is not valid: \"%1\"");
        auto write = [&dir](const char* name, const QByteArray& bytes) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            QFile f(path);
            // QVERIFY returns without a value, which a lambda returning a path can't do, so a
            // failed write aborts the run. The file object closes on return, before the loader
            // opens the path.
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
                qFatal("cannot write %s", qPrintable(path));
            return path;
        };

        const QString text = write("text.bmp", "this is not a bitmap");
        QCOMPARE(errorOf(text), invalid.arg(text));
        // The file exists with no bytes, so opening succeeds and the error is about the content.
        const QString empty = write("empty.bmp", {});
        QCOMPARE(errorOf(empty), invalid.arg(empty));

        // A real bitmap cut off inside its pixels, and a PNG under a bitmap's name: the
        // loader reads Windows bitmaps only.
        QFile good(QDir(QStringLiteral(KELVARIN_ASSETS_DIR)).filePath("red-left-light_32.bmp"));
        QVERIFY(good.open(QIODevice::ReadOnly));
        // 60 bytes keep the 54 of the headers and six more, while 32 by 32 pixels at 24 bits need
        // 3072.
        const QString cut = write("cut.bmp", good.readAll().left(60));
        QCOMPARE(errorOf(cut), invalid.arg(cut));
        QFile logo(QDir(QStringLiteral(KELVARIN_ASSETS_DIR)).filePath("logo.png"));
        QVERIFY(logo.open(QIODevice::ReadOnly));
        const QString png = write("png.bmp", logo.readAll());
        QCOMPARE(errorOf(png), invalid.arg(png));

        // A directory exists but can't be opened as a file, so it gives the open error and not the
        // one for bad content.
        QVERIFY(errorOf(dir.path())
                    .startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(dir.path())));
    }
};

// Creates a GUI application, which pixmaps need before they can be made.
QTEST_MAIN(LightPicturesTest)
#include "tst_lightpictures.moc"
