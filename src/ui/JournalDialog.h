#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

namespace kelvarin {

class Station;
struct JournalRecord;

// Today's records of the journal of record, read-only: the local day's light changes, line
// events and program starts and stops, oldest first and scrolled to the newest. Not modal:
// the operator goes on switching lights and presses "Обновить" to see the new records. A
// line above the table says when the journal is off, has nothing of today yet, or has lines
// that cannot be read.
class JournalDialog : public QDialog {
    Q_OBJECT
public:
    // The table's columns.
    enum Column { Time, Event, Source, Old, New, Delivery, Weight, Detail, ColumnCount };

    explicit JournalDialog(const Station& station, QWidget* parent = nullptr);

    QLabel* Message;
    QTableWidget* Table;
    QPushButton* RefreshButton;
    QPushButton* CloseButton;

    // Reads today's records and shows the dialog, or brings it to the front.
    void showToday();
    // Reads today's records again.
    void refresh();

private:
    void showRecords(const QList<JournalRecord>& records);

    const Station& station_;
};

} // namespace kelvarin
