/*
 * Clamping conversions to 32-bit integers and a three-decimal truncation for locations.
 */
#include "analytics/support/TallyUtilNumbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tally {

double reduceLocationPrecision(double value) {
    const double thousandths = value * 1000.0;
    if (std::isnan(thousandths)) return 0;
    // The 32-bit conversion is undefined outside its range: clamp first.
    const double clamped = std::clamp(thousandths, -2147483648.0, 2147483647.0);
    // 37.12345 gives 37123.45, then 37123 and 37.123; -1.2345 gives -1.234, and 3e6 clamps to
    // 2147483.647.
    return static_cast<double>(static_cast<std::int32_t>(clamped)) / 1000.0;
}

std::uint32_t uint32FromNSUInteger(std::uint64_t value) {
    // Every value at or above 4294967295 becomes 4294967295.
    return value >= 4294967295u ? 4294967295u : static_cast<std::uint32_t>(value);
}

std::int32_t int32FromNSInteger(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace tally
