#pragma once

#include "core/StationError.h"

#include <QString>
#include <exception>

namespace kelvarin {

// Runs an event handler so that no exception leaves it: the text of an error that does is
// handed to `report`. Returns false when the handler failed. The window's handlers report
// in an error box, the station's own (timers, the port's events) through its view.
template <typename F, typename Report> bool runGuarded(F&& handler, Report&& report) {
    try {
        handler();
        return true;
    } catch (const StationError& e) {
        report(e.text());
    } catch (const std::exception& e) {
        report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report(QStringLiteral("Unknown error"));
    }
    return false;
}

} // namespace kelvarin
