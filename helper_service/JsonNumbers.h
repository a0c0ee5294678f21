// Reading numbers that the shell sends. A member that is missing or not a number reads as 0; a
// fractional number is cut toward zero; one beyond the 32-bit range reads as the nearest end of it,
// so a huge coordinate stays out of range instead of wrapping around.
#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace KvHelper {

inline int JsonInt(const QJsonObject& object, const QString& member) {
    const QJsonValue value = object.value(member);
    if (!value.isDouble()) return 0;
    const double number = std::trunc(value.toDouble());
    if (number <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (number >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(number);
}

// The number as it is; 0 when missing or not a number.
inline double JsonNumber(const QJsonObject& object, const QString& member) {
    const QJsonValue value = object.value(member);
    return value.isDouble() ? value.toDouble() : 0.0;
}

}  // namespace KvHelper
