/*
 * Shows the program's error, information and yes/no/cancel boxes, or hands their text to a hook
 * instead. Both hook functions sit in one shared static object and are looked up at each call, so
 * a change takes effect from the next box on. Without a hook, each call blocks until the user
 * closes the box.
 */
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace kelvarin {

namespace {
// Built at first use, so it exists however early a hook is set.
MessageBoxes::TestHook& boxTestHook() {
    static MessageBoxes::TestHook h;
    return h;
}

QString applicationTitle() {
    return QCoreApplication::applicationName();
}
} // namespace

void MessageBoxes::error(QWidget* parent, const QString& text) {
    if (boxTestHook().shown) {
        boxTestHook().shown(Kind::Error, text);
        return;
    }
    QMessageBox::critical(parent, applicationTitle(), text);
}

void MessageBoxes::information(QWidget* parent, const QString& text) {
    if (boxTestHook().shown) {
        boxTestHook().shown(Kind::Information, text);
        return;
    }
    QMessageBox::information(parent, applicationTitle(), text);
}

MessageBoxes::Answer MessageBoxes::confirm(QWidget* parent, const QString& text) {
    if (boxTestHook().answer)
        return boxTestHook().answer(text);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, QMessageBox::NoButton,
                    parent);
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    // Escape or the title bar's close button counts as a click on this button, so both end as
    // Cancel below.
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes)
        return Answer::Yes;
    if (box.clickedButton() == no)
        return Answer::No;
    return Answer::Cancel;
}

void MessageBoxes::setTestHook(TestHook h) {
    boxTestHook() = std::move(h);
}

void MessageBoxes::clearTestHook() {
    boxTestHook() = {};
}

} // namespace kelvarin
