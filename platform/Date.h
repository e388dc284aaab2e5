#pragma once

// A point in time as the platform counts it: seconds since the reference date
// 2001-01-01T00:00:00Z, as a double. A plain value; cheap to copy.

#include <compare>

namespace pf {

class Date {
public:
    // Seconds between the Unix epoch and the reference date.
    static constexpr double kReferenceDateUnixTime = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate)
        : secondsSinceReferenceDate_(secondsSinceReferenceDate) {}

    static constexpr Date fromUnixTime(double unixSeconds) {
        return Date(unixSeconds - kReferenceDateUnixTime);
    }
    // Returns the current date of the process's clock (pf::Clock; virtual in tests).
    static Date now();

    constexpr double timeIntervalSinceReferenceDate() const { return secondsSinceReferenceDate_; }
    constexpr double timeIntervalSince1970() const {
        return secondsSinceReferenceDate_ + kReferenceDateUnixTime;
    }
    constexpr double timeIntervalSinceDate(Date other) const {
        return secondsSinceReferenceDate_ - other.secondsSinceReferenceDate_;
    }
    constexpr Date byAddingTimeInterval(double seconds) const {
        return Date(secondsSinceReferenceDate_ + seconds);
    }

    friend constexpr bool operator==(Date, Date) = default;
    friend constexpr auto operator<=>(Date, Date) = default;

private:
    double secondsSinceReferenceDate_ = 0;
};

}  // namespace pf
