/*
 * Renders a registered weighing as a printable HTML page whose QR code carries the same weighing
 * as signed JSON. receiptAnswer collects the table through row, which does the escaping, has qrSvg
 * draw the JSON as inline SVG, and passes the finished page to pageAnswer. Nothing is kept between
 * calls.
 */
#include "station/ReceiptPage.h"

#include "io/PageAnswer.h"
#include "journal/Weighings.h"
#include "station/StationSnapshot.h"

#include <QJsonDocument>

#include <memory>
#include <qrencode.h>

namespace kelvarin {

QString qrSvg(const QByteArray& data, int scale) {
    // Version 0 lets libqrencode pick the smallest symbol that holds the data. The deleter frees
    // the code on every return path.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    // Empty data ends here too. The receipt then keeps its table and has an empty qr block.
    if (!code)
        return {};
    constexpr int Quiet = 4;
    const int width = code->width;
    // With 21 modules and scale 4 the side is (21 + 8) * 4 = 116 pixels, while the viewBox is 29
    // units wide: one unit is one module.
    const int side = (width + 2 * Quiet) * scale;
    QString path;
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // Modules lie row by row; each dark one becomes a closed unit square shifted by the
            // quiet zone, so module (0, 0) starts at "M4 4".
            if (code->data[y * width + x] & 1) // bit 0: a dark module
                path += QStringLiteral("M%1 %2h1v1h-1z").arg(x + Quiet).arg(y + Quiet);
        }
    }
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                          "viewBox=\"0 0 %2 %2\" shape-rendering=\"crispEdges\">"
                          "<rect width=\"%2\" height=\"%2\" fill=\"#fff\"/>"
                          "<path fill=\"#000\" d=\"%3\"/></svg>")
        .arg(side)
        .arg(width + 2 * Quiet)
        .arg(path);
}

namespace {

QString row(const QString& name, const QString& value) {
    // Both texts go in with one arg call, so a "%2" inside the name stays text and is not filled
    // in.
    return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n")
        .arg(name.toHtmlEscaped(), value.toHtmlEscaped());
}

QString yesNoNone(std::optional<bool> value) {
    if (!value)
        return QStringLiteral("—");
    return *value ? QStringLiteral("да") : QStringLiteral("нет");
}

} // namespace

HttpAnswer receiptAnswer(const RegisteredWeighing& w, const StationIdentity* identity) {
    const QByteArray signedObject = QJsonDocument(weighingJson(w)).toJson(QJsonDocument::Compact);
    QString rows;
    rows += row(QStringLiteral("Взвешивание №"), QString::number(w.id));
    rows += row(QStringLiteral("Время (UTC)"), w.time.toString(Qt::ISODateWithMs));
    rows += row(QStringLiteral("Вес"), w.text + u' ' + w.unit);
    rows += row(QStringLiteral("Стабильный"), yesNoNone(w.stable));
    rows += row(QStringLiteral("На платформе целиком"), yesNoNone(w.positioned));
    rows += row(QStringLiteral("Заказ"), w.ref);
    rows += row(QStringLiteral("Машина"), w.vehicle);
    rows += row(QStringLiteral("Источник"), w.source);
    rows += row(QStringLiteral("Показание №"), QString::number(w.reading));
    rows += row(QStringLiteral("Запись журнала №"), QString::number(w.journalSeq));
    rows += row(QStringLiteral("Хеш записи"), QString::fromLatin1(w.hash));
    rows += row(QStringLiteral("Подпись"), QString::fromLatin1(w.signature));
    if (identity && !identity->keyFingerprint.isEmpty())
        rows += row(QStringLiteral("Ключ станции (SHA-256)"),
                    QString::fromLatin1(identity->keyFingerprint));
    // All three parts go in at once: with chained calls, a "%3" that a field such as the reference
    // brought into the rows would be replaced by the SVG.
    const QString page =
        QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>Взвешивание № %1</title>\n<style>\n"
            "body { font-family: \"DejaVu Sans\", Arial, sans-serif; margin: 16px; }\n"
            "table { border-collapse: collapse; }\n"
            "th { text-align: left; font-weight: normal; color: #555; padding: 2px 12px 2px 0; }\n"
            "td { font-family: \"DejaVu Sans Mono\", monospace; word-break: break-all; "
            "max-width: 40em; }\n"
            "#qr { margin-top: 16px; }\n</style>\n</head>\n<body>\n"
            "<h1>Взвешивание № %1</h1>\n<table>\n%2</table>\n<div id=\"qr\">%3</div>\n"
            "<p>QR-код: подписанная запись взвешивания (JSON); подпись проверяется открытым "
            "ключом станции.</p>\n</body>\n</html>\n")
            .arg(QString::number(w.id), rows, qrSvg(signedObject));
    return pageAnswer(page.toUtf8());
}

} // namespace kelvarin
