/*
 * Hands the handler to runGuarded, whose error text goes to MessageBoxes::error over `parent`.
 */
#pragma once

#include "core/Guarded.h"

namespace kelvarin {

template <typename F> bool guarded(QWidget* parent, F&& handler) {
    return runGuarded(std::forward<F>(handler),
                      [parent](const QString& text) { MessageBoxes::error(parent, text); });
}

} // namespace kelvarin
