#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace kelvarin::test {

// The value of a "Name:   value kB" line of /proc/<process>/status ("self" for this
// process, else a process id); -1 when the process or the line is not there.
inline qint64 procStatusValue(const QString& process, const QByteArray& name) {
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace kelvarin::test
