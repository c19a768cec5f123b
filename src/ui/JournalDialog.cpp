/*
 * Shows the current day's journal records as a table in Russian. refresh asks the station for the
 * journal folder, reads the day and hands the records to showRecords, where cellsOf turns each one
 * into a row through the text helpers; messageOf then sums up the same reading above the table.
 * Wording that the helpers do not know is shown as recorded, so it stays visible to the operator.
 */
#include "ui/JournalDialog.h"

#include "core/WeightText.h"
#include "journal/JournalReader.h"
#include "station/Station.h"
#include "ui/DialogLook.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>
#include <utility>

namespace kelvarin {

namespace {

// Matches kind and event together, so the same event word under another kind is not taken for it.
// A pair missing from the table gives the kind's name, a space and the recorded word.
QString eventText(const JournalRecord& r) {
    struct Name {
        JournalKind kind;
        const char16_t* event;
        const char16_t* text;
    };
    static const Name names[] = {
        {JournalKind::Light, u"change", u"Смена сигналов"},
        {JournalKind::Light, u"refused", u"Смена сигналов отклонена"},
        {JournalKind::Line, u"opened", u"Порт открыт"},
        {JournalKind::Line, u"lost", u"Связь потеряна"},
        {JournalKind::Line, u"restored", u"Связь восстановлена"},
        {JournalKind::Line, u"closed", u"Порт закрыт"},
        {JournalKind::Program, u"start", u"Запуск программы"},
        {JournalKind::Program, u"stop", u"Выход из программы"},
    };
    for (const Name& name : names) {
        if (name.kind == r.kind && r.event == QStringView(name.event))
            return QString::fromUtf16(name.text);
    }
    return journalKindName(r.kind) + u' ' + r.event;
}

// "0101" as "1 красный, 2 зелёный, 3 красный, 4 зелёный"; anything else as it is.
QString lightsText(const QString& state) {
    static const QRegularExpression fourLights(QStringLiteral("^[01]{4}$"));
    if (!fourLights.match(state).hasMatch())
        return state;
    QStringList lights;
    // The match above guarantees the four characters that state[n] reads. Lights are numbered from
    // 1, so n = 0 describes light 1.
    for (int n = 0; n < 4; ++n)
        lights << QStringLiteral("%1 %2").arg(n + 1).arg(state[n] == u'1' ? u"зелёный"
                                                                          : u"красный");
    return lights.join(QStringLiteral(", "));
}

// The delivery outcome as the journal writes it, in the operator's words.
QString deliveryText(const QString& delivery) {
    static const std::pair<const char16_t*, const char16_t*> names[] = {
        {u"Success", u"Доставлено"},
        {u"Port not connected", u"Порт не подключен"},
        {u"Line lost", u"Связь потеряна"},
        {u"Write timed out", u"Время записи истекло"},
        {u"Superseded", u"Заменена более новой командой"},
    };
    for (const auto& [recorded, shown] : names) {
        if (delivery == QStringView(recorded))
            return QString::fromUtf16(shown);
    }
    return delivery;
}

// Who changed the lights, in the operator's words; a port name or an unknown source as it is.
QString sourceText(const QString& source) {
    static const std::pair<const char16_t*, const char16_t*> names[] = {
        {u"start-up", u"запуск программы"},
        {u"exit", u"выход из программы"},
        {u"disconnect", u"отключение порта"},
        {u"reconnect push", u"восстановление связи"},
    };
    for (const auto& [recorded, shown] : names) {
        if (source == QStringView(recorded))
            return QString::fromUtf16(shown);
    }
    // Tried after the whole names. Each prefix ends in a space and only the prefix is replaced:
    // "button 3" loses its first 7 characters and becomes "кнопка 3".
    static const std::pair<QLatin1StringView, const char16_t*> prefixed[] = {
        {QLatin1StringView("button "), u"кнопка "},
        {QLatin1StringView("http "), u"сеть, "},
        {QLatin1StringView("api "), u"сеть (API), "},
    };
    for (const auto& [recorded, shown] : prefixed) {
        if (source.startsWith(recorded))
            return QString::fromUtf16(shown) + source.mid(recorded.size());
    }
    return source;
}

// Adds one remark at most: a weight that is not current is marked so whether or not it was stable,
// and instability is mentioned only for a current one.
QString weightText(const JournalWeight& w) {
    QString text = formatWeight(w.value, startupDecimalSeparator());
    if (!w.current)
        text += QStringLiteral(" (не текущий)");
    else if (!w.stable)
        text += QStringLiteral(" (нестабильный)");
    return text;
}

QStringList cellsOf(const JournalRecord& r) {
    const bool light = r.kind == JournalKind::Light;
    // Starts as ColumnCount empty strings indexed by Column, so Old, New and Delivery stay blank
    // for records that are not light changes.
    QStringList cells(JournalDialog::ColumnCount);
    cells[JournalDialog::Time] = r.time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    cells[JournalDialog::Event] = eventText(r);
    cells[JournalDialog::Source] = light ? sourceText(r.source) : r.source;
    if (light) {
        cells[JournalDialog::Old] = lightsText(r.oldState);
        cells[JournalDialog::New] = lightsText(r.newState);
        cells[JournalDialog::Delivery] = deliveryText(r.delivery);
    }
    cells[JournalDialog::Weight] = weightText(r.weight);
    cells[JournalDialog::Detail] = r.detail;
    return cells;
}

// What the line above the table says of a reading.
QString messageOf(const QString& dir, const JournalDay& day) {
    // A day without a file is told apart from a file without readable records, which goes on to
    // report a count of 0.
    if (day.files.isEmpty())
        return QStringLiteral("За сегодня записей ещё нет: в папке журнала %1 нет файла "
                              "этого дня.")
            .arg(QDir::toNativeSeparators(dir));
    QString text = QStringLiteral("Записей за сегодня: %1.").arg(day.records.size());
    if (!day.unreadable.isEmpty()) {
        const JournalPlace& first = day.unreadable.first();
        const QString where =
            first.line == 0
                ? QStringLiteral("файл %1 не открывается").arg(first.file)
                : QStringLiteral("первая: %1, строка %2").arg(first.file).arg(first.line);
        text += QStringLiteral(" Не прочитано строк: %1 (%2); проверьте журнал командой "
                               "kelvarin-journal verify.")
                    .arg(day.unreadable.size())
                    .arg(where);
    }
    return text;
}

} // namespace

// Builds an empty table; rows come with the first refresh. The station is kept by reference and
// must outlive the dialog. Qt::CustomizeWindowHint drops the default title bar buttons, leaving
// the close button asked for here.
JournalDialog::JournalDialog(const Station& station, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      station_(station) {
    setWindowTitle(QStringLiteral("Журнал"));
    setFont(tahomaFont(11));

    Message = new QLabel(this);
    Message->setWordWrap(true);
    Message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Table = new QTableWidget(0, ColumnCount, this);
    Table->setHorizontalHeaderLabels(
        {"Время", "Событие", "Источник", "Было", "Стало", "Доставка", "Вес", "Примечание"});
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->verticalHeader()->hide();
    Table->horizontalHeader()->setStretchLastSection(true);

    RefreshButton = new QPushButton(QStringLiteral("Обновить"), this);
    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setDefault(true);
    connect(RefreshButton, &QPushButton::clicked, this, &JournalDialog::refresh);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(RefreshButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Message);
    layout->addWidget(Table, 1);
    layout->addLayout(buttons);
    resize(820, 420);
}

// Takes the folder and the local date anew on every call, so a refresh after midnight moves on to
// the new day.
void JournalDialog::refresh() {
    const std::optional<QString> dir = station_.journalDir();
    if (!dir) {
        // Clears the rows of an earlier reading, which would otherwise stay under the message that
        // the journal is off.
        showRecords({});
        Message->setText(QStringLiteral("Журнал выключен: в настройках [Journal] Enabled=0."));
        return;
    }
    const JournalDay today = readJournalDay(*dir, QDate::currentDate());
    showRecords(today.records);
    Message->setText(messageOf(*dir, today));
}

// Replaces the whole table. setRowCount drops surplus rows with their items, and setItem takes
// ownership of the new item and deletes the one it replaces, so repeated refreshes do not pile up
// items.
void JournalDialog::showRecords(const QList<JournalRecord>& records) {
    Table->setRowCount(int(records.size()));
    for (int row = 0; row < Table->rowCount(); ++row) {
        const QStringList cells = cellsOf(records[row]);
        for (int column = 0; column < ColumnCount; ++column)
            Table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    Table->resizeColumnsToContents();
    Table->scrollToBottom();
}

// Reads before showing, so the window does not open on old rows. Centring follows show(), because
// the frame's margins are not known before that, and is skipped for a visible dialog so that it
// stays where the operator put it.
void JournalDialog::showToday() {
    refresh();
    if (!isVisible()) {
        show();
        centreOnScreen(this);
    }
    raise();
    activateWindow();
}

} // namespace kelvarin
