#pragma once

#include "core/StationError.h"

#include <exception>

namespace kelvarin {

template <typename F> bool guarded(QWidget* parent, F&& handler) {
    try {
        handler();
        return true;
    } catch (const StationError& e) {
        MessageBoxes::error(parent, e.text());
    } catch (const std::exception& e) {
        MessageBoxes::error(parent, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        MessageBoxes::error(parent, QStringLiteral("Unknown error"));
    }
    return false;
}

} // namespace kelvarin
