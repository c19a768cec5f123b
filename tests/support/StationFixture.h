#pragma once

#include "ui/MessageBoxes.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kelvarin::test {

// A folder that stands for the executable's folder: the ten light pictures copied in,
// and a "config.ini" when the test gives one.
class AppDir {
public:
    explicit AppDir(bool withPictures = true);
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    void writeConfig(const QByteArray& text) const;
    QByteArray readConfig() const;

private:
    QTemporaryDir dir_;
};

// Records every message box and answers confirmations, for as long as it lives.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    QStringList shown;
    MessageBoxes::Answer answer = MessageBoxes::Answer::Yes;
    int confirmations = 0;
};

} // namespace kelvarin::test
