#pragma once

#include <QFileInfo>

namespace kelvarin {

// Whether the file is marked read-only: none of its write permission bits is set. The
// station never replaces or rewrites such a file, whoever runs it (root included), as on
// Windows, where the read-only attribute holds for administrators too.
inline bool isMarkedReadOnly(const QFileInfo& info) {
    constexpr auto writeBits =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return !(info.permissions() & writeBits);
}

} // namespace kelvarin
