#pragma once

// Number helpers: location precision and the clamped 32-bit conversions of the report's
// fields. Pure functions; any thread.

#include <cstdint>

namespace tally {

// Truncated toward zero to three decimals; NaN gives 0, values beyond the 32-bit range of
// thousandths are clamped to it.
double reduceLocationPrecision(double value);
std::uint32_t uint32FromNSUInteger(std::uint64_t value);
std::int32_t int32FromNSInteger(std::int64_t value);

}  // namespace tally
