#include "sdk/model/KXNumber.h"

#include <cmath>
#include <limits>

std::optional<KXNumber> KXNumber::fromValue(const pf::Value& value) {
    switch (value.kind()) {
        case pf::Value::Kind::Boolean:
            return KXNumber(*value.boolValue());
        case pf::Value::Kind::Integer:
            return KXNumber(*value.integerValue());
        case pf::Value::Kind::Real:
            return KXNumber(*value.doubleValue());
        default:
            return std::nullopt;
    }
}

bool KXNumber::boolValue() const {
    switch (kind()) {
        case Kind::Boolean:
            return std::get<bool>(storage_);
        case Kind::Integer:
            return std::get<std::int64_t>(storage_) != 0;
        case Kind::Real:
            return std::get<double>(storage_) != 0.0;
    }
    return false;
}

std::int64_t KXNumber::integerValue() const {
    switch (kind()) {
        case Kind::Boolean:
            return std::get<bool>(storage_) ? 1 : 0;
        case Kind::Integer:
            return std::get<std::int64_t>(storage_);
        case Kind::Real: {
            double d = std::get<double>(storage_);
            if (std::isnan(d)) return 0;
            // 2^63 is exactly representable; anything at or beyond it saturates.
            if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
            if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
            return static_cast<std::int64_t>(d);
        }
    }
    return 0;
}

std::int32_t KXNumber::intValue() const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(integerValue()));
}

double KXNumber::doubleValue() const {
    switch (kind()) {
        case Kind::Boolean:
            return std::get<bool>(storage_) ? 1.0 : 0.0;
        case Kind::Integer:
            return static_cast<double>(std::get<std::int64_t>(storage_));
        case Kind::Real:
            return std::get<double>(storage_);
    }
    return 0;
}

pf::Value KXNumber::value() const {
    switch (kind()) {
        case Kind::Boolean:
            return pf::Value(std::get<bool>(storage_));
        case Kind::Integer:
            return pf::Value(std::get<std::int64_t>(storage_));
        case Kind::Real:
            return pf::Value(std::get<double>(storage_));
    }
    return {};
}

std::string KXNumber::description() const { return value().description(); }

bool operator==(const KXNumber& a, const KXNumber& b) {
    if (!a.isReal() && !b.isReal()) return a.integerValue() == b.integerValue();
    double x = a.doubleValue();
    double y = b.doubleValue();
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y;
}
