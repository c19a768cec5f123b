// Writes the ten light bitmaps and the about dialog's logo into the folder given on the
// command line (the current folder by default).

#include "PictureFiles.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);

    const QStringList args = app.arguments();
    const QString folder = args.size() > 1 ? args.at(1) : QStringLiteral(".");
    if (!QDir().mkpath(folder)) {
        err << "Cannot create folder " << folder << "\n";
        return 1;
    }
    const QDir dir(folder);

    bool ok = true;
    auto save = [&](const QImage& image, const QString& name, const char* format) {
        const QString path = dir.filePath(name);
        if (!image.save(path, format)) {
            err << "Cannot write " << path << "\n";
            ok = false;
        }
    };
    for (const kelvarin::PictureFile& file : kelvarin::pictureFiles())
        save(file.image, file.name, "BMP");
    save(kelvarin::drawLogo(), QStringLiteral("logo.png"), "PNG");
    return ok ? 0 : 1;
}
