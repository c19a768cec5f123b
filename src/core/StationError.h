#pragma once

#include <QString>
#include <stdexcept>

namespace kelvarin {

// The one error type of the platform layers (serial port, pictures, settings writes, HTTP
// bind). Its text is what the operator sees in the error box or the caller in a 500 answer.
class StationError : public std::runtime_error {
public:
    explicit StationError(const QString& text)
        : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

} // namespace kelvarin
