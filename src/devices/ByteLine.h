#pragma once

#include "io/ComPort.h"

#include <QByteArray>

namespace kelvarin {

// A line of bytes that drivers share (the classic indicator and light controller sit on one
// serial line): whether it is open, and an ordered send queue that tells each write's outcome.
class ByteLine {
public:
    virtual ~ByteLine() = default;

    virtual bool isOpen() const = 0;
    // Queues `bytes` behind what is still going out; `done` hears the outcome on the main
    // thread. Returns false, and `done` is never called, when the line is not open.
    virtual bool send(const QByteArray& bytes, WriteDone done = {}) = 0;
    // Blocks, bounded, until everything sent so far is out or given up.
    virtual void finishWrites() = 0;
};

} // namespace kelvarin
