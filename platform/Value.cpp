/*
 * Implements the numeric conversions, equality and text description of Value, and the keyed lookup
 * into a Dictionary. The numeric getters convert between booleans, integers and reals; reals are
 * truncated, and clamped into the int64 range. Equality compares an integer with a real by exact
 * value, and compares containers deeply unless both sides share one node. description() walks
 * arrays and dictionaries recursively into old-style property-list text, four spaces per level,
 * quoting nested words that are not plain. lookup() finds a key through a first-byte shortcut that
 * must order keys exactly as the dictionary's own std::string ordering does.
 */
#include "platform/Value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace pf {

namespace {

// 2^63 as a double: the first value above every int64.
constexpr double kTwoPow63 = 9223372036854775808.0;

// True when the double holds exactly the integer i (no rounding on either side).
bool sameNumber(std::int64_t i, double d) {
    // NaN equals no integer. The range check keeps the cast below within int64: -2^63 itself
    // passes and is representable, while 2^63 and above would overflow the cast. The trunc check
    // turns away fractions.
    if (std::isnan(d)) return false;
    if (d < -kTwoPow63 || d >= kTwoPow63) return false;
    if (std::trunc(d) != d) return false;
    // Comparing in int64 and not in double matters near 2^53: the integer 2^53+1 turns into 2^53
    // as a double and would compare equal to the real 2^53, but here the real casts to 2^53, which
    // differs from 2^53+1.
    return static_cast<std::int64_t>(d) == i;
}

// Writes the shortest text that reads back as the same double, for example 2.5 as "2.5" and 1e300
// as "1e+300". NaN and the infinities get words of their own.
void appendReal(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "nan";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    std::array<char, 32> buffer;
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
    (void)ec;  // 32 bytes always hold the shortest form of a double
    out.append(buffer.data(), end);
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian; H. Hinnant's algorithm).
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Worked example: day 0 gives z=719468, era 4, day of era 135080, year of era 369, so y=1969.
    // Day of year is 306, giving mp=10, d=1 and m=1. As m<=2, y becomes 1970, so day 0 is
    // 1970-01-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

void appendDate(std::string& out, Date date) {
    // floor and not truncation, so that a time before 1970 rounds down: -0.5 seconds becomes -1.
    double unixSeconds = std::floor(date.timeIntervalSince1970());
    // Beyond about +-3 million years the calendar arithmetic would overflow; such dates do not
    // come from anything real, so they print at the limit.
    constexpr double kLimit = 1e14;
    // NaN would make the clamp and the cast meaningless, so it prints as the epoch.
    if (std::isnan(unixSeconds)) unixSeconds = 0;
    unixSeconds = std::fmax(-kLimit, std::fmin(kLimit, unixSeconds));
    const auto seconds = static_cast<std::int64_t>(unixSeconds);
    // Division truncates toward zero, so a negative time leaves a negative remainder. It is moved
    // into the day before: -1 second gives day -1 with 86399 seconds, printed as 1969-12-31
    // 23:59:59 +0000.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    char buffer[64];
    int n =
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02lld:%02lld:%02lld +0000",
                      static_cast<long long>(year), month, day, static_cast<long long>(rest / 3600),
                      static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    out.append(buffer, static_cast<std::size_t>(n));
}

// Lowercase hex in groups of four bytes, so {1,2,3,4,5} prints as "<01020304 05>"; no data prints
// as "<>".
void appendData(std::string& out, const pf::Data& data) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '<';
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0xf];
    }
    out += '>';
}

// Old-style property-list text leaves only plain words unquoted.
bool needsQuotes(std::string_view text) {
    // An empty word needs quotes, or it would vanish from the text. Any byte outside letters,
    // digits and "_" also needs them: "a-b" and "2.5" are quoted.
    if (text.empty()) return true;
    for (unsigned char c : text) {
        bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) return true;
    }
    return false;
}

void appendQuotedIfNeeded(std::string& out, std::string_view text) {
    if (!needsQuotes(text)) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Other control bytes become \U and four hex digits, so byte 0x01 is written as
                // \U0001. The cast to unsigned char keeps bytes of 0x80 and above out of this
                // branch, so they are copied as they are.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\U%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void appendIndent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 4, ' ');
}

void appendScalar(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
            // The null placeholder has no property-list form and prints as "<null>".
            out += "<null>";
            break;
        case Value::Kind::Boolean:
            // Booleans print as 1 and 0, not as words.
            out += *value.boolValue() ? '1' : '0';
            break;
        case Value::Kind::Integer:
            out += std::to_string(*value.integerValue());
            break;
        case Value::Kind::Real:
            appendReal(out, *value.doubleValue());
            break;
        case Value::Kind::String:
            out += *value.string();
            break;
        case Value::Kind::Data:
            appendData(out, *value.data());
            break;
        case Value::Kind::Date:
            appendDate(out, *value.dateValue());
            break;
        case Value::Kind::Array:
        // Containers never reach this function: appendDescription handles them itself.
        case Value::Kind::Dictionary:
            break;
    }
}

// Arrays print as "(" with items separated by commas, and dictionaries as "{" with "key = value;"
// lines. Each item is indented one level deeper, and the closing bracket sits at the level of its
// container. For example, an array of "x" and 2 at level 0 prints as "(\n    x,\n    2\n)".
void appendDescription(std::string& out, const Value& value, int level, bool nested) {
    if (const pf::Array* array = value.array()) {
        out += "(\n";
        for (std::size_t i = 0; i < array->size(); ++i) {
            appendIndent(out, level + 1);
            appendDescription(out, (*array)[i], level + 1, true);
            if (i + 1 < array->size()) out += ',';
            out += '\n';
        }
        appendIndent(out, level);
        out += ')';
    } else if (const pf::Dictionary* dictionary = value.dictionary()) {
        out += "{\n";
        for (const auto& [key, member] : *dictionary) {
            appendIndent(out, level + 1);
            appendQuotedIfNeeded(out, key);
            out += " = ";
            appendDescription(out, member, level + 1, true);
            out += ";\n";
        }
        appendIndent(out, level);
        out += '}';
    } else if (!nested || value.isData()) {
        appendScalar(out, value);
    } else {
        // Inside a container every scalar is written as a (possibly quoted) word.
        std::string text;
        appendScalar(text, value);
        // Quoting applies to the scalar's whole text, so a nested 2.5 or a date prints in quotes
        // and a nested empty string as "".
        appendQuotedIfNeeded(out, text);
    }
}

// A lookup key that orders against the stored keys as std::string does (bytes as unsigned
// char, then length) but decides on the first byte in place before calling memcmp. The
// dictionary's transparent std::less<> picks these overloads up.
struct FirstByteKey {
    std::string_view text;
};

// Gives the same sign as a.compare(b), which compares bytes as unsigned char and then length, so
// find() walks the tree exactly as std::less<std::string> sorted it. An empty key skips the
// shortcut and sorts before every other.
int compareKeys(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a.front() != b.front()) {
        return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front()) ? -1
                                                                                             : 1;
    }
    return a.compare(b);
}

bool operator<(const std::string& stored, FirstByteKey key) {
    return compareKeys(stored, key.text) < 0;
}
bool operator<(FirstByteKey key, const std::string& stored) {
    return compareKeys(key.text, stored) < 0;
}

}  // namespace

const Value* lookup(const Dictionary& dictionary, std::string_view key) {
    // The pointer points into the dictionary and stays valid only while that entry is neither
    // removed nor replaced.
    auto it = dictionary.find(FirstByteKey{key});
    return it == dictionary.end() ? nullptr : &it->second;
}

std::optional<bool> Value::boolValue() const {
    switch (kind()) {
        case Kind::Boolean:
            return std::get<bool>(storage_);
        case Kind::Integer:
            return std::get<std::int64_t>(storage_) != 0;
        case Kind::Real:
            // A NaN differs from 0.0, so it reads as true.
            return std::get<double>(storage_) != 0.0;
        default:
            return std::nullopt;
    }
}

std::optional<std::int64_t> Value::integerValue() const {
    switch (kind()) {
        case Kind::Boolean:
            return std::get<bool>(storage_) ? 1 : 0;
        case Kind::Integer:
            return std::get<std::int64_t>(storage_);
        case Kind::Real: {
            double d = std::get<double>(storage_);
            // NaN has no integer value; it reads as 0 instead of casting, which would be
            // undefined.
            if (std::isnan(d)) return 0;
            // Reals outside int64 saturate at its ends instead of overflowing the cast: 1e19 gives
            // the maximum and -1e19 the minimum.
            if (d >= kTwoPow63) return std::numeric_limits<std::int64_t>::max();
            if (d <= -kTwoPow63) return std::numeric_limits<std::int64_t>::min();
            // 2.9 gives 2 and -2.9 gives -2.
            return static_cast<std::int64_t>(d);  // truncates toward zero
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> Value::doubleValue() const {
    switch (kind()) {
        case Kind::Boolean:
            return std::get<bool>(storage_) ? 1.0 : 0.0;
        case Kind::Integer:
            return static_cast<double>(std::get<std::int64_t>(storage_));
        case Kind::Real:
            return std::get<double>(storage_);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> Value::stringValue() const {
    if (const std::string* s = string()) return *s;
    return std::nullopt;
}

std::optional<pf::Date> Value::dateValue() const {
    if (const pf::Date* d = std::get_if<pf::Date>(&storage_)) return *d;
    return std::nullopt;
}

const pf::Data* Value::data() const {
    const auto* node = std::get_if<std::shared_ptr<const pf::Data>>(&storage_);
    return node ? node->get() : nullptr;
}

const pf::Array* Value::array() const {
    const auto* node = std::get_if<std::shared_ptr<const pf::Array>>(&storage_);
    return node ? node->get() : nullptr;
}

const pf::Dictionary* Value::dictionary() const {
    const auto* node = std::get_if<std::shared_ptr<const pf::Dictionary>>(&storage_);
    return node ? node->get() : nullptr;
}

const Value* Value::find(std::string_view key) const {
    const pf::Dictionary* members = dictionary();
    return members ? lookup(*members, key) : nullptr;
}

const Value* Value::at(std::size_t index) const {
    const pf::Array* items = array();
    if (!items || index >= items->size()) return nullptr;
    return &(*items)[index];
}

std::size_t Value::count() const {
    if (const pf::Array* items = array()) return items->size();
    if (const pf::Dictionary* members = dictionary()) return members->size();
    return 0;
}

bool operator==(const Value& a, const Value& b) {
    using Kind = Value::Kind;
    // Numbers compare by value across kinds: integer 1 equals real 1.0, while integer 1 and real
    // 1.5 differ. Two reals compare as doubles.
    if (a.isNumber() && b.isNumber()) {
        const bool aReal = a.kind() == Kind::Real;
        const bool bReal = b.kind() == Kind::Real;
        if (aReal && bReal) {
            double x = *a.doubleValue();
            double y = *b.doubleValue();
            // NaN equals NaN so that every value equals itself.
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        // The real is tested for holding exactly the integer, instead of widening the integer to
        // double, which would round large integers.
        if (aReal) return sameNumber(*b.integerValue(), *a.doubleValue());
        if (bReal) return sameNumber(*a.integerValue(), *b.doubleValue());
        return *a.integerValue() == *b.integerValue();
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Null:
            return true;
        case Kind::String:
            return *a.string() == *b.string();
        case Kind::Date:
            return *a.dateValue() == *b.dateValue();
        case Kind::Data:
            // The pointer test is a shortcut for two values that share one node; otherwise the
            // contents are compared in full, recursing through operator== for the members of
            // containers.
            return a.data() == b.data() || *a.data() == *b.data();
        case Kind::Array:
            return a.array() == b.array() || *a.array() == *b.array();
        case Kind::Dictionary:
            return a.dictionary() == b.dictionary() || *a.dictionary() == *b.dictionary();
        default:
            return false;  // numbers are handled above
    }
}

std::string Value::description() const {
    std::string out;
    // Starts at level 0 and not nested, so a value that is a plain scalar prints bare.
    appendDescription(out, *this, 0, false);
    return out;
}

}  // namespace pf
