/*
 * Drives the settings dialog with simulated keys and mouse clicks against a fake host, then checks
 * what the controls show and which calls reached the host. Around each test, init builds a fresh
 * host and dialog and cleanup destroys the dialog. A test usually prepares the host, shows the
 * form, works its controls and reads the host's record. Port settings and the weight number go to
 * the host at once, while the other controls wait for a save. Errors thrown by the host come back
 * as message boxes, whose texts a hook collects.
 */
#include "core/StationError.h"
#include "ui/MessageBoxes.h"
#include "ui/PortSetupDialog.h"
#include "ui/SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace kelvarin;

namespace {

// The main window as the dialog sees it, recording every call.
struct FakeHost : SettingsDialogHost {
    // Tests write here directly to set the scene. setWeightNum writes here too, so a save that
    // follows finds the new number.
    Settings s;
    // The connection's current settings. They change when applyLineSettings succeeds, which is how
    // a later save comes to carry the applied port and rate.
    LineSettings line;
    QStringList ports;
    bool portsFail = false;
    // While this is empty a save succeeds; otherwise saveConfig throws it as the error text.
    // applyError does the same for applyLineSettings.
    QString saveError;
    QString applyError;
    // Kept apart from s.AutoStart so that a test can make the two differ and see which one the
    // dialog shows.
    bool startsAtLogin = false;

    // These lists hold the calls in order of arrival. An empty list shows that no such call was
    // made, and an exact size that none was repeated.
    QList<qint32> weightNums;
    QList<SavedValues> saved;
    QList<LineSettings> applied;

    const Settings& settings() const override { return s; }
    void setWeightNum(qint32 n) override {
        weightNums.append(n);
        s.WeightNum = n;
    }
    void saveConfig(const SavedValues& v) override {
        // Recorded before the throw, so a failing save counts as an attempt too.
        saved.append(v);
        if (!saveError.isEmpty())
            throw StationError(saveError);
    }
    LineSettings lineSettings() const override { return line; }
    void applyLineSettings(const LineSettings& l) override {
        // Recorded before the throw, whereas line is set after it: a refused apply appears in
        // applied but leaves the connection as it was.
        applied.append(l);
        if (!applyError.isEmpty())
            throw StationError(applyError);
        line = l;
    }
    QStringList serialPortNames() const override {
        if (portsFail)
            throw StationError(QStringLiteral("no list"));
        return ports;
    }
    bool startsWithSystem() const override { return startsAtLogin; }
};

// Returns the texts in list order, so that one comparison covers content, sorting and duplicates.
QStringList itemsOf(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items.append(box->itemText(i));
    return items;
}

} // namespace

class SetupFormTest : public QObject {
    Q_OBJECT

    FakeHost host;
    // The dialog reads host while it lives, so it is declared after host and is destroyed before
    // it.
    std::unique_ptr<SettingsDialog> form;
    // Texts of the error boxes shown in the current test, oldest first.
    QStringList boxes;

    // Waits until the window is active and not merely visible, because a widget can take the
    // keyboard focus only in an active window.
    void showForm() {
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    // Types into the network port field and saves with the mouse, as the operator does.
    void typePortAndSave(const QString& text) {
        form->netPortEdit->setFocus();
        QTRY_VERIFY(form->netPortEdit->hasFocus());
        // Selecting and deleting first matters for the empty case: keyClicks with no text sends
        // nothing, and the old number would stay in the field.
        form->netPortEdit->selectAll();
        QTest::keyClick(form->netPortEdit, Qt::Key_Delete);
        QTest::keyClicks(form->netPortEdit, text);
        // The click also takes the focus from the field, so the typed text is read before the save
        // runs.
        QTest::mouseClick(form->saveButton, Qt::LeftButton);
    }

private Q_SLOTS:
    // Runs before each test slot and each data row, so no row sees settings or calls left by
    // another.
    void init() {
        host = FakeHost();
        host.s.NetPort = 17000;
        host.s.WeightNum = 1;
        // Chosen to tell sort orders apart. Ignoring case and comparing as text gives COM10, com2,
        // COM3; by number com2 would lead, and with case respected it would come last.
        host.ports = {QStringLiteral("COM3"), QStringLiteral("COM10"), QStringLiteral("com2")};
        boxes.clear();
        // Takes the place of real message boxes, which would wait for an answer. A box of another
        // kind than Error fails the test and is not added to boxes.
        MessageBoxes::setTestHook({[this](MessageBoxes::Kind kind, const QString& text) {
                                       QCOMPARE(kind, MessageBoxes::Kind::Error);
                                       boxes.append(text);
                                   },
                                   {}});
        form = std::make_unique<SettingsDialog>(host);
    }

    // The dialog goes first, while the hook is still set. The hook captures this, so it must not
    // outlive the test object.
    void cleanup() {
        form.reset();
        MessageBoxes::clearTestHook();
    }

    // Looks at the form as constructed, without showing it: size, title and first values must be
    // right already.
    void beforeFirstShowing() {
        QCOMPARE(form->windowTitle(), QStringLiteral("Настройки"));
        // A fixed size that holds every control whole.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        for (const QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // isHidden tells whether a child was hidden explicitly. isVisible would be false for
            // all of them here, as the window has not been shown, and the check would pass over
            // everything.
            if (!child->isHidden())
                QVERIFY2(form->rect().contains(child->geometry()),
                         qPrintable(child->metaObject()->className()));
        }
        QCOMPARE(form->netPortEdit->value(), 17000);
        // The numbers run from 1 to 31, so an item's index is its number less one: index 30 holds
        // "31".
        QCOMPARE(form->weightNumBox->count(), 31);
        QCOMPARE(form->weightNumBox->currentText(), QStringLiteral("1"));
        QCOMPARE(form->weightNumBox->itemText(30), QStringLiteral("31"));
        // In a QDialog, Enter presses an autoDefault button even from another field, which would
        // save or close by accident.
        QVERIFY(!form->saveButton->autoDefault() && !form->closeButton->autoDefault());
    }

    // The host is changed after init has built the dialog, so the new values can reach the
    // controls only through the showing.
    void everyShowingFillsFromSettings() {
        host.s.AutoOpen = true;
        host.startsAtLogin = true; // the box shows the entry, not the key
        host.s.Tray = true;
        host.s.NetPort = 8080;
        host.s.WeightNum = 7;
        form->portBox->setEditText(QStringLiteral("typed"));
        showForm();

        QCOMPARE(
            itemsOf(form->portBox),
            QStringList({QStringLiteral("COM10"), QStringLiteral("com2"), QStringLiteral("COM3")}));
        // The current port is shown as edit text with no list item selected, so a name missing
        // from the list can be displayed as well.
        QCOMPARE(form->portBox->currentIndex(), -1);
        QCOMPARE(form->portBox->currentText(), host.line.portName); // not what was typed
        QVERIFY(form->openPortAtStartBox->isChecked());
        QVERIFY(form->startWithSystemBox->isChecked());
        QVERIFY(!form->confirmExitBox->isChecked());
        QVERIFY(form->hideToTrayBox->isChecked());
        QVERIFY(!form->startServerBox->isChecked());
        QCOMPARE(form->netPortEdit->value(), 8080);
        QCOMPARE(form->weightNumBox->currentText(), QStringLiteral("7"));
        // Filling moves the number box from 1 to 7 in code. That must not count as the operator's
        // pick, which would call setWeightNum.
        QVERIFY(host.weightNums.isEmpty()); // filling changes no setting

        // Unsaved changes are dropped: the next showing fills from the settings again.
        form->openPortAtStartBox->setChecked(false);
        form->startServerBox->setChecked(true);
        form->netPortEdit->setValue(9999);
        QTest::mouseClick(form->closeButton, Qt::LeftButton);
        QVERIFY(!form->isVisible());

        // Changed while the dialog is hidden, to show that the second showing reads the settings
        // anew and doesn't just restore the first values.
        host.s.PromptClose = true;
        host.portsFail = true; // the list cannot be read: the items stay
        showForm();
        QVERIFY(form->openPortAtStartBox->isChecked());
        QVERIFY(!form->startServerBox->isChecked());
        QVERIFY(form->confirmExitBox->isChecked());
        QCOMPARE(form->netPortEdit->value(), 8080);
        // The three names come from the first showing. The failed read neither empties the list
        // nor, as the next check shows, raises a message box.
        QCOMPARE(form->portBox->count(), 3);
        QVERIFY(boxes.isEmpty());
    }

    void portFieldAppliesToTheConnection_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("picked from the list") << QStringLiteral("pick");
        QTest::newRow("typed, Enter") << QStringLiteral("enter");
        QTest::newRow("typed, leaving the field") << QStringLiteral("tab");
    }

    // The new name goes to the connection with the other line settings unchanged; "Сохранить"
    // then saves it. Confirming the name the connection has already applies nothing.
    void portFieldAppliesToTheConnection() {
        // The three ways share one body: the start and the final checks are the same, and only the
        // confirming step differs.
        QFETCH(QString, how);
        host.line.portName = QStringLiteral("COM3");
        // A rate set on the connection beforehand, to be found again in the applied settings,
        // since the field changes the name alone.
        host.line.baudRate = BaudRate::br19200;
        showForm();
        QCOMPARE(form->portBox->currentText(), QStringLiteral("COM3"));
        QLineEdit* field = form->portBox->lineEdit();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Return); // the same name: nothing to apply
        QVERIFY(host.applied.isEmpty());

        if (how == QLatin1String("pick")) {
            // setCurrentIndex does not emit activated, which Qt sends only for a choice made by
            // the user, so the test emits it by hand. Index 0 is COM10, the first name after
            // sorting.
            form->portBox->setCurrentIndex(0);
            Q_EMIT form->portBox->activated(0);
        } else {
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("/dev/ttyUSB1"));
            QVERIFY(host.applied.isEmpty()); // not while typing
            // Enter confirms inside the field; the other way moves the focus to the network port,
            // which ends the editing just as Tab would.
            if (how == QLatin1String("enter"))
                QTest::keyClick(field, Qt::Key_Return);
            else
                form->netPortEdit->setFocus();
        }
        const QString name =
            how == QLatin1String("pick") ? QStringLiteral("COM10") : QStringLiteral("/dev/ttyUSB1");
        // The exact size matters: one confirmation must reach the connection once, although Enter
        // and loss of focus can both end an edit.
        QTRY_COMPARE(host.applied.size(), 1);
        QCOMPARE(host.applied[0].portName, name);
        QCOMPARE(host.applied[0].baudRate, BaudRate::br19200);
        QVERIFY(form->isVisible());

        QTest::mouseClick(form->saveButton, Qt::LeftButton);
        QCOMPARE(host.saved.size(), 1);
        // The fake connection took the name on applying, and the save reads it from there.
        QCOMPARE(host.saved[0].port.portName, name);
        QVERIFY(boxes.isEmpty());
    }

    // The host refuses the port by throwing. The dialog must catch that, show the text unchanged
    // in a single box and stay open.
    void portThatCannotOpenShowsTheError() {
        host.applyError = QStringLiteral("Unable to open com port (Error: 2)");
        showForm();
        QLineEdit* field = form->portBox->lineEdit();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("/dev/none"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(boxes, QStringList{host.applyError});
        QVERIFY(form->isVisible());
    }

    // Covers the way from controls to SavedValues. The port name and rate come from the connection
    // and number 12 from the settings; the rest is set on the controls here.
    void saveWritesTheControls() {
        host.line.portName = QStringLiteral("/dev/ttyS4");
        host.line.baudRate = BaudRate::br19200;
        host.s.AutoStart = false;
        host.s.WeightNum = 12;
        showForm();
        form->openPortAtStartBox->setChecked(true);
        form->startWithSystemBox->setChecked(true);
        form->confirmExitBox->setChecked(true);
        form->hideToTrayBox->setChecked(false);
        form->startServerBox->setChecked(true);
        form->netPortEdit->setValue(18001);

        QTest::mouseClick(form->saveButton, Qt::LeftButton);
        // The second click works because a save leaves the dialog open.
        QTest::mouseClick(form->saveButton, Qt::LeftButton);
        QCOMPARE(host.saved.size(), 2); // saving twice writes the same twice
        for (const SavedValues& v : host.saved) {
            QCOMPARE(v.port.portName, QStringLiteral("/dev/ttyS4"));
            QCOMPARE(v.port.baudRate, BaudRate::br19200);
            QCOMPARE(v.AutoOpen, true);
            QCOMPARE(v.WeightNum, 12);
            QCOMPARE(v.PromptClose, true);
            QCOMPARE(v.Tray, false);
            QCOMPARE(v.NetPort, 18001);
            QCOMPARE(v.AutoStartNet, true);
            // AutoStart is optional in SavedValues, so this checks both that a value is present
            // and that it is true.
            QCOMPARE(v.AutoStart, std::optional<bool>(true));
        }
        QVERIFY(form->isVisible());
        QVERIFY(boxes.isEmpty());
    }

    // Whole numbers that fit 32 bits are brought into 1 to 65535, so 70000 gives 65535 and 0 gives
    // 1. Text that is no such number gives 1, not the previous port. Letters are refused while
    // typing, so "1a2b3" becomes 123, but a dot is kept: "12.5" is read as no whole number, not as
    // 125.
    void netPortIsReadOnLeavingTheField_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("saved");
        QTest::newRow("in range") << "8080" << 8080;
        QTest::newRow("above") << "70000" << 65535;
        QTest::newRow("far above") << "99999999999" << 1; // no 32-bit whole number
        QTest::newRow("zero") << "0" << 1;
        QTest::newRow("negative") << "-5" << 1;
        QTest::newRow("plus sign") << "+80" << 80;
        QTest::newRow("empty") << "" << 1;
        QTest::newRow("only a sign") << "-" << 1;
        QTest::newRow("decimal") << "12.5" << 1;
        QTest::newRow("letters refused") << "1a2b3" << 123;
    }

    void netPortIsReadOnLeavingTheField() {
        QFETCH(QString, typed);
        QFETCH(int, saved);
        showForm();
        typePortAndSave(typed);
        QCOMPARE(host.saved.size(), 1);
        QCOMPARE(host.saved.first().NetPort, saved);
        // The field must show the corrected number too, so that the operator sees what was saved.
        QCOMPARE(form->netPortEdit->text(), QString::number(saved));
    }

    void netPortSaveWithoutLeavingTheField() {
        showForm();
        form->netPortEdit->setFocus();
        QTRY_VERIFY(form->netPortEdit->hasFocus());
        form->netPortEdit->selectAll();
        QTest::keyClicks(form->netPortEdit, QStringLiteral("70000"));
        // Calling the slot directly leaves the focus in the field, so no loss of focus reads the
        // text first. The save itself has to take in 70000 and limit it to 65535.
        form->onSaveClicked();
        QCOMPARE(host.saved.size(), 1);
        QCOMPARE(host.saved.first().NetPort, 65535);
    }

    // Number 40 has no item in a list that ends at 31. The box shows no selection, and a save must
    // keep 40 instead of deriving a number from index -1.
    void numberOutsideTheList() {
        host.s.WeightNum = 40;
        showForm();
        QCOMPARE(form->weightNumBox->currentIndex(), -1);
        QTest::mouseClick(form->saveButton, Qt::LeftButton);
        QCOMPARE(host.saved.size(), 1);
        QCOMPARE(host.saved.first().WeightNum, 40);
        QVERIFY(host.weightNums.isEmpty());
        QVERIFY(boxes.isEmpty());
    }

    void pickingANumberAppliesAtOnce() {
        host.s.WeightNum = 4;
        showForm();
        form->weightNumBox->setFocus();
        QTRY_VERIFY(form->weightNumBox->hasFocus());
        // One step down goes from 4 to 5, as an operator would do it by keyboard. The host hears
        // of it once, and nothing is saved yet.
        QTest::keyClick(form->weightNumBox, Qt::Key_Down);
        QCOMPARE(form->weightNumBox->currentText(), QStringLiteral("5"));
        QCOMPARE(host.weightNums, QList<qint32>({5}));
        QVERIFY(host.saved.isEmpty());

        // The picked number is what a later save writes.
        QTest::mouseClick(form->saveButton, Qt::LeftButton);
        QCOMPARE(host.saved.size(), 1);
        QCOMPARE(host.saved.first().WeightNum, 5);
    }

    // A failed save must not close the form, so that the operator's entries are still there for
    // another try.
    void failedSaveShowsTheErrorAndStaysOpen() {
        host.saveError = QStringLiteral("Unable to write to /ro/config.ini");
        showForm();
        QTest::mouseClick(form->saveButton, Qt::LeftButton);
        QCOMPARE(boxes, QStringList({host.saveError}));
        QVERIFY(form->isVisible());
    }

    // Tries the keys on both buttons, two fields and a check box. Enter on the focused save or
    // close button must not press it, and Esc must not close the form as it does in a plain
    // QDialog.
    void escAndEnterDoNothing() {
        showForm();
        for (QWidget* w :
             std::initializer_list<QWidget*>{form->saveButton, form->closeButton, form->netPortEdit,
                                             form->portBox, form->openPortAtStartBox}) {
            w->setFocus();
            QTRY_VERIFY(w->hasFocus());
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
                QTest::keyClick(w, key);
            QVERIFY2(form->isVisible(), qPrintable(w->metaObject()->className()));
        }
        QVERIFY(host.saved.isEmpty());
        // By default an editable QComboBox adds its text to the list on Enter.
        QCOMPARE(form->portBox->count(), 3); // Enter added no item
    }

    // Starts at the port box and follows Tab once round: eleven steps that end where they began.
    // The number box comes after the close button.
    void keyboardOrder() {
        showForm();
        form->portBox->setFocus();
        QTRY_VERIFY(form->portBox->hasFocus());
        const QList<QWidget*> expected = {form->portSetupButton,
                                          form->openPortAtStartBox,
                                          form->startWithSystemBox,
                                          form->confirmExitBox,
                                          form->hideToTrayBox,
                                          form->startServerBox,
                                          form->netPortEdit,
                                          form->saveButton,
                                          form->closeButton,
                                          form->weightNumBox,
                                          form->portBox};
        for (QWidget* next : expected) {
            // The key goes to whatever has the focus now, so each step depends on the one before.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            // The spin box's inner line edit stands for the spin box.
            if (focus && focus->parentWidget() == form->netPortEdit)
                focus = form->netPortEdit;
            QCOMPARE(focus, next);
        }
    }

    void portSetupConfirmedIsApplied() {
        host.line.portName = QStringLiteral("COM1");
        LineSettings seen;
        QStringList seenNames;
        LineSettings chosen;
        chosen.portName = QStringLiteral("COM3");
        chosen.baudRate = BaudRate::br57600;
        chosen.parity = Parity::Even;
        // The dialog calls runPortSetup to ask for line settings. Replacing it answers at once,
        // without a modal window, and captures what was passed in.
        form->runPortSetup = [&](QWidget*, const LineSettings& current,
                                 const QStringList& names) -> std::optional<LineSettings> {
            seen = current;
            seenNames = names;
            return chosen;
        };
        showForm();
        QTest::mouseClick(form->portSetupButton, Qt::LeftButton);
        QCOMPARE(seen, LineSettings());
        QCOMPARE(seenNames, QStringList({QStringLiteral("COM10"), QStringLiteral("com2"),
                                         QStringLiteral("COM3")}));
        // The answer is applied whole and once, parity included, though the form itself has no
        // control for parity.
        QCOMPARE(host.applied, QList<LineSettings>({chosen}));

        // A later save takes the port name and rate from the connection.
        QTest::mouseClick(form->saveButton, Qt::LeftButton);
        QCOMPARE(host.saved.first().port.portName, QStringLiteral("COM3"));
        QCOMPARE(host.saved.first().port.baudRate, BaudRate::br57600);
    }

    void portSetupCancelledOrFailing() {
        // An empty optional stands for Cancel, and nothing may reach the connection.
        form->runPortSetup = [](QWidget*, const LineSettings&, const QStringList&) {
            return std::optional<LineSettings>();
        };
        showForm();
        QTest::mouseClick(form->portSetupButton, Qt::LeftButton);
        QVERIFY(host.applied.isEmpty());

        host.applyError = QStringLiteral("Unable to open com port (Error: 2)");
        // The same form is used again with a new answer: the second click must call the
        // replacement, whose port the host then refuses.
        form->runPortSetup = [](QWidget*, const LineSettings& current, const QStringList&) {
            LineSettings l = current;
            l.portName = QStringLiteral("/dev/nothing");
            return std::optional<LineSettings>(l);
        };
        QTest::mouseClick(form->portSetupButton, Qt::LeftButton);
        QCOMPARE(host.applied.size(), 1);
        QCOMPARE(boxes, QStringList({host.applyError}));
        QVERIFY(form->isVisible());
    }

    // The real port setup dialog, answered while it runs modally.
    void portSetupDialog() {
        host.line.portName = QStringLiteral("/dev/pts/9");
        host.line.baudRate = BaudRate::Custom;
        host.line.stopBits = StopBits::OneAndHalf;
        showForm();

        QStringList lists;
        bool hadDefaultOk = false;
        // The click below does not return until the modal dialog closes, so the answer is queued
        // first and runs in the dialog's own event loop. Values are copied out for checking later,
        // as the dialog may be gone by then.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<PortSetupDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            lists = {dialog->windowTitle(),
                     dialog->PortBox->currentText(),
                     dialog->BaudRateBox->currentText(),
                     dialog->StopBitsBox->currentText(),
                     itemsOf(dialog->PortBox).join(u','),
                     itemsOf(dialog->BaudRateBox).join(u','),
                     itemsOf(dialog->DataBitsBox).join(u','),
                     itemsOf(dialog->StopBitsBox).join(u','),
                     itemsOf(dialog->ParityBox).join(u','),
                     itemsOf(dialog->FlowControlBox).join(u',')};
            hadDefaultOk = dialog->OkButton->isDefault();
            dialog->BaudRateBox->setCurrentText(QStringLiteral("115200"));
            dialog->DataBitsBox->setCurrentText(QStringLiteral("7"));
            dialog->FlowControlBox->setCurrentText(QStringLiteral("Hardware"));
            // Return reaches OK because it is the default button. This closes the dialog and lets
            // the click below return.
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        QTest::mouseClick(form->portSetupButton, Qt::LeftButton);

        // Title and current choices come first, then the six lists. The current port /dev/pts/9 is
        // not among the host's three names, so it stands after them, where it can be selected.
        QCOMPARE(lists,
                 QStringList({"Setup", "/dev/pts/9", "Custom", "1.5", "COM10,com2,COM3,/dev/pts/9",
                              "Custom,110,300,600,1200,2400,4800,9600,14400,19200,38400,56000,"
                              "57600,115200,128000,256000",
                              "5,6,7,8", "1,1.5,2", "None,Odd,Even,Mark,Space",
                              "Hardware,Software,None,Custom"}));
        QVERIFY(hadDefaultOk);
        LineSettings expected = host.line;
        expected.baudRate = BaudRate::br115200;
        expected.dataBits = DataBits::Seven;
        expected.flowControl = FlowControl::Hardware;
        QCOMPARE(host.applied.size(), 1);
        QCOMPARE(host.applied.first(), expected);
    }
};

// Builds a QApplication, which widgets need, and runs the slots with init and cleanup around each.
QTEST_MAIN(SetupFormTest)
#include "tst_settingsdialog.moc"
