#include "sdk/model/KXNumber.h"

#include <cmath>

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

// The conversions are pf::Value's own, so a number reads the same in the model as in a reply
// or an archive. value() of a number always has a number kind, so each read has a result.
bool KXNumber::boolValue() const { return *value().boolValue(); }

std::int64_t KXNumber::integerValue() const { return *value().integerValue(); }

std::int32_t KXNumber::intValue() const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(integerValue()));
}

double KXNumber::doubleValue() const { return *value().doubleValue(); }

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
