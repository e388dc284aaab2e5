#pragma once

// The number a resource field holds: a boolean, an integer or a real, as the
// bridge's JSON carries it. Keeps its kind (a boolean goes back as `true`) but
// compares by numeric value (true == 1 == 1.0). A plain value; cheap to copy.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/Value.h"

class KXNumber {
public:
    enum class Kind { Boolean, Integer, Real };

    KXNumber() : storage_(std::int64_t{0}) {}
    KXNumber(bool b) : storage_(b) {}
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    KXNumber(T i) : storage_(static_cast<std::int64_t>(i)) {}
    KXNumber(double d) : storage_(d) {}
    KXNumber(float f) : storage_(static_cast<double>(f)) {}

    // Returns the number a value holds, or nothing when the value is no number.
    static std::optional<KXNumber> fromValue(const pf::Value& value);

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isReal() const { return kind() == Kind::Real; }

    // True when the value is not zero.
    bool boolValue() const;
    // The whole value: reals truncated toward zero, saturating at the int64 limits; NaN gives 0.
    std::int64_t integerValue() const;
    // The value as the platform's 32-bit intValue reads it: the whole value wrapped modulo 2^32.
    std::int32_t intValue() const;
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }

    // The number as a dynamic value of the same kind.
    pf::Value value() const;
    // Text as the platform prints a number (booleans as 1 and 0).
    std::string description() const;

    // Numeric equality across kinds; two NaN reals count as equal so a copy equals its source.
    friend bool operator==(const KXNumber& a, const KXNumber& b);

private:
    std::variant<bool, std::int64_t, double> storage_;
};
