/*
 * Implements printf-style formatting over a span of typed FormatArg values instead of C varargs.
 * formatArgsInto scans for '%' and prints a bare %d or %i of a signed value, or a bare %@ or %s of
 * text, at once. Any other directive is parsed into a Spec (position, flags, width, precision,
 * length), and appendConversion writes it. Integers with no flags, width or precision go through
 * std::to_chars; everything else is rebuilt as a directive and passed to snprintf under a
 * temporary per-thread C locale. An argument whose kind does not fit its conversion prints its
 * description, and a missing argument prints "(missing)".
 */
#include "platform/Format.h"

#include <locale.h>

#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

namespace pf {
namespace {

constexpr std::string_view kMissing = "(missing)";
// Width and precision above this are clamped: larger ones only make snprintf fail.
constexpr int kMaxFieldWidth = 1 << 20;

locale_t cLocale() {
    // Created once, on first use, and kept for the life of the process; if newlocale fails this is
    // null, and CLocaleScope then leaves the thread's locale alone.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Makes snprintf on this thread use the C locale (a "." decimal point) until destroyed.
class CLocaleScope {
public:
    // uselocale changes only the calling thread and returns the previous locale, which the
    // destructor restores.
    CLocaleScope() : previous_(cLocale() ? uselocale(cLocale()) : nullptr) {}
    ~CLocaleScope() {
        if (previous_) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    // Null when no switch was made, so the destructor restores nothing.
    locale_t previous_;
};

// Only Char and Short change how a value prints; the other lengths are parsed and then have no
// effect, because every value is carried as 64 bits or as a double.
enum class Length { None, Char, Short, Long, LongLong, LongDouble, Size };

// A width or precision of -1 means it was not given; flags holds each flag character once, in the
// order it was first seen.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    Length length = Length::None;
    char conversion = 0;
};

// Lowercase hex with a 0x prefix and no padding: 255 gives "0xff" and 0 gives "0x0".
std::string hex(std::uint64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string out = "0x";
    out.append(buffer, result.ptr);
    return out;
}

void appendUtf8(std::string& out, std::uint32_t codePoint) {
    // Values above 0x10FFFF and surrogate halves become U+FFFD, so the output is always
    // well-formed UTF-8.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = 0xFFFD;
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        // Example: U+00E9 (233) gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Appends text as %s does: cut to the precision, padded to the width.
void appendPadded(std::string& out, std::string_view text, const Spec& spec) {
    // Example: "hello" with %-7.3s is cut to "hel", then four spaces follow it.
    if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision)) {
        text = text.substr(0, spec.precision);
    }
    std::size_t pad = spec.width > 0 && static_cast<std::size_t>(spec.width) > text.size()
                          ? spec.width - text.size()
                          : 0;
    bool left = spec.flags.find('-') != std::string::npos;
    if (!left) out.append(pad, ' ');
    out += text;
    if (left) out.append(pad, ' ');
}

// True for a conversion without flags, width or precision: integers then need no printf.
bool isPlain(const Spec& spec) {
    return spec.flags.empty() && spec.width < 0 && spec.precision < 0;
}

// Appends an integer in the given base as printf's plain %d, %u, %o, %x or %X would.
template <typename T>
void appendInteger(std::string& out, T value, int base, bool upper) {
    // 24 bytes hold any 64-bit value in base 8 or above: at most 22 octal digits plus a sign.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
    // to_chars writes lowercase letters, so %X upper-cases only a to f.
    if (upper) {
        for (char* c = digits; c != result.ptr; ++c) {
            if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
        }
    }
    out.append(digits, result.ptr);
}

// Runs snprintf with a directive rebuilt from `spec` (width and precision as digits), in the
// C locale.
template <typename T>
void appendPrintf(std::string& out, const Spec& spec, const char* length, T value) {
    // Held for the whole call, so %f and the other real conversions use '.' whatever the thread's
    // locale.
    CLocaleScope cLocaleScope;
    // Appended piece by piece: GCC 12 at -O2 and above warns falsely (-Wrestrict) on
    // "literal" + std::string.
    std::string directive = "%";
    // Example: flags "-0", width 8, precision 3, length "ll" and 'd' give "%-08.3lld".
    directive += spec.flags;
    if (spec.width >= 0) directive += std::to_string(spec.width);
    if (spec.precision >= 0) {
        directive += '.';
        directive += std::to_string(spec.precision);
    }
    directive += length;
    directive += spec.conversion;
    char small[128];
    // Tries a 128-byte stack buffer first; snprintf returns the full length even when it
    // truncates, so a longer result is printed again into a buffer of n + 1 bytes.
    int n = std::snprintf(small, sizeof small, directive.c_str(), value);
    // A negative return means snprintf failed, and nothing is appended.
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, n);
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), directive.c_str(), value);
    // Drops the terminating NUL that snprintf needed room for.
    big.resize(n);
    out += big;
}

// NaN becomes 0 and out-of-range values saturate, because casting an out-of-range double to an
// integer is undefined behaviour.
std::int64_t clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63, the first double that is out of range, so >= catches it exactly.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Widens any numeric argument to int64; an unsigned value above INT64_MAX wraps to a negative one,
// and text or a pointer gives nullopt, so the caller falls back to the description.
std::optional<std::int64_t> asSigned(const FormatArg& arg) {
    switch (arg.kind()) {
        case FormatArg::Kind::Signed:
            return arg.signedValue();
        case FormatArg::Kind::Unsigned:
            return static_cast<std::int64_t>(arg.unsignedValue());
        case FormatArg::Kind::Real:
            return clampToInt64(arg.realValue());
        default:
            return std::nullopt;
    }
}

std::optional<std::uint64_t> asUnsigned(const FormatArg& arg) {
    switch (arg.kind()) {
        case FormatArg::Kind::Signed: {
            // A negative value reads as the unsigned value of its own width, as printf does.
            auto u = static_cast<std::uint64_t>(arg.signedValue());
            // Only sizes below 8 are masked, since shifting a 64-bit value by 64 is undefined.
            // Example: a 4-byte -1 becomes 0xFFFFFFFF = 4294967295.
            if (arg.size() < 8) u &= (std::uint64_t{1} << (arg.size() * 8)) - 1;
            return u;
        }
        case FormatArg::Kind::Unsigned:
            return arg.unsignedValue();
        case FormatArg::Kind::Real: {
            double d = arg.realValue();
            // The literal rounds to 2^64, so this catches every double too large for uint64.
            // Smaller values go through the signed clamp: those from 2^63 up saturate at
            // INT64_MAX, and negative ones keep their two's-complement bits (-1.0 gives
            // UINT64_MAX).
            if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(clampToInt64(d));
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> asReal(const FormatArg& arg) {
    switch (arg.kind()) {
        case FormatArg::Kind::Signed:
            return static_cast<double>(arg.signedValue());
        case FormatArg::Kind::Unsigned:
            return static_cast<double>(arg.unsignedValue());
        case FormatArg::Kind::Real:
            return arg.realValue();
        default:
            return std::nullopt;
    }
}

// Includes the ' grouping flag; the C locale has an empty thousands separator, so under snprintf
// it adds nothing.
bool isFlag(char c) {
    switch (c) {
        case '-':
        case '+':
        case ' ':
        case '0':
        case '#':
        case '\'':
            return true;
        default:
            return false;
    }
}

// Exactly the conversions appendConversion handles; %n and any other letter are missing here, so
// formatArgsInto copies them as text.
bool isConversion(char c) {
    switch (c) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
        case 'c':
        case 'C':
        case 's':
        case 'p':
        case 'S':
        case '@':
            return true;
        default:
            return false;
    }
}

// Reads a decimal number at fmt[i], clamped to kMaxFieldWidth.
int readNumber(std::string_view fmt, std::size_t& i) {
    // Example: "0012" reads as 12. Long digit runs stop growing at kMaxFieldWidth, so n*10 never
    // overflows an int.
    int n = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        n = std::min(n * 10 + (fmt[i] - '0'), kMaxFieldWidth);
        ++i;
    }
    return n;
}

// Writes one conversion. spec is taken by reference because %c, %C and %p clear its precision
// before padding; describe prints the argument's own text, padded to the width.
void appendConversion(std::string& out, Spec& spec, const FormatArg* arg) {
    if (arg == nullptr) {
        appendPadded(out, kMissing, spec);
        return;
    }
    auto describe = [&] {
        // A numeric conversion's precision counts digits; it must not cut the text.
        Spec textSpec = spec;
        textSpec.precision = -1;
        appendPadded(out, arg->description(), textSpec);
    };
    switch (spec.conversion) {
        case 'd':
        case 'i': {
            auto v = asSigned(*arg);
            if (!v) return describe();
            // hh and h first truncate to the narrower type, as printf does: 300 with %hhd prints
            // 44.
            if (spec.length == Length::Char) *v = static_cast<signed char>(*v);
            if (spec.length == Length::Short) *v = static_cast<short>(*v);
            // Plain integers skip snprintf and the locale switch. Otherwise the value goes through
            // an "ll" directive, so every 64-bit value fits.
            if (isPlain(spec)) return appendInteger(out, *v, 10, false);
            appendPrintf(out, spec, "ll", static_cast<long long>(*v));
            return;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            auto v = asUnsigned(*arg);
            if (!v) return describe();
            if (spec.length == Length::Char) *v = static_cast<unsigned char>(*v);
            if (spec.length == Length::Short) *v = static_cast<unsigned short>(*v);
            if (isPlain(spec)) {
                const int base = spec.conversion == 'o' ? 8 : spec.conversion == 'u' ? 10 : 16;
                return appendInteger(out, *v, base, spec.conversion == 'X');
            }
            appendPrintf(out, spec, "ll", static_cast<unsigned long long>(*v));
            return;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            auto v = asReal(*arg);
            if (!v) return describe();
            // The value is always a double and no length is passed, so %Lf prints through a plain
            // %f directive.
            appendPrintf(out, spec, "", *v);
            return;
        }
        case 'c': {
            auto v = asUnsigned(*arg);
            if (!v) return describe();
            // Keeps only the low byte: 0x141 prints "A". Precision is cleared so it cannot cut the
            // character.
            std::string c(1, static_cast<char>(*v & 0xFF));
            spec.precision = -1;
            appendPadded(out, c, spec);
            return;
        }
        case 'C': {
            auto v = asUnsigned(*arg);
            if (!v) return describe();
            std::string c;
            // Values beyond 32 bits are capped first so that narrowing cannot wrap into a valid
            // code point; appendUtf8 then turns anything above 0x10FFFF into U+FFFD.
            appendUtf8(c, static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, 0xFFFFFFFF)));
            spec.precision = -1;
            appendPadded(out, c, spec);
            return;
        }
        case 'p': {
            spec.precision = -1;
            // A null pointer prints "0x0" here, while its description prints the null text
            // instead.
            if (arg->kind() == FormatArg::Kind::Pointer) {
                appendPadded(out, hex(reinterpret_cast<std::uintptr_t>(arg->pointerValue())), spec);
            } else if (auto v = asUnsigned(*arg)) {
                appendPadded(out, hex(*v), spec);
            } else {
                describe();
            }
            return;
        }
        case 's':
        case 'S':
        case '@':
            // %s, %S and %@ print text the same way; any other kind prints its description, so %@
            // of a number shows the number.
            if (arg->kind() == FormatArg::Kind::Text) {
                appendPadded(out, arg->text(), spec);
            } else {
                describe();
            }
            return;
        // Not reached from formatArgsInto, which checks isConversion first, and that set matches
        // the cases above.
        default:
            return;
    }
}

}  // namespace

// Used when an argument's kind does not fit its conversion. Reals use to_chars's shortest
// round-trip form, so 0.1 prints "0.1", not printf's "0.100000".
std::string FormatArg::description() const {
    switch (kind_) {
        case Kind::Signed:
            return std::to_string(signed_);
        case Kind::Unsigned:
            return std::to_string(unsigned_);
        case Kind::Real: {
            if (std::isnan(real_)) return "nan";
            if (std::isinf(real_)) return real_ > 0 ? "inf" : "-inf";
            char buffer[64];
            auto result = std::to_chars(buffer, buffer + sizeof buffer, real_);
            return std::string(buffer, result.ptr);
        }
        case Kind::Text:
            return std::string(text());
        case Kind::Pointer:
            if (pointer_ == nullptr) return std::string(format_detail::kNull);
            return hex(reinterpret_cast<std::uintptr_t>(pointer_));
    }
    return {};
}

namespace format_detail {

// Gives "<ClassName: 0x...>" with the object's address in lowercase hex.
std::string objectDescription(const Object& object) {
    std::string out = "<";
    out += object.className();
    out += ": ";
    out += hex(reinterpret_cast<std::uintptr_t>(&object));
    out += '>';
    return out;
}

}  // namespace format_detail

std::string formatArgs(std::string_view fmt, std::span<const FormatArg> args) {
    std::string out;
    formatArgsInto(out, fmt, args);
    return out;
}

void formatArgsInto(std::string& out, std::string_view fmt, std::span<const FormatArg> args) {
    // out is cleared, not appended to, so callers can reuse one string's capacity; the reserve
    // guesses 16 bytes per argument.
    out.clear();
    out.reserve(fmt.size() + 16 * args.size());
    std::size_t nextArg = 0;
    // An index past the end gives null, which appendConversion prints as "(missing)".
    auto argAt = [&](std::size_t index) -> const FormatArg* {
        return index < args.size() ? &args[index] : nullptr;
    };

    std::size_t i = 0;
    while (i < fmt.size()) {
        std::size_t percent = fmt.find('%', i);
        if (percent == std::string_view::npos) {
            out += fmt.substr(i);
            break;
        }
        out += fmt.substr(i, percent - i);
        std::size_t start = percent;
        i = percent + 1;
        // The common conversions, bare: an integer for %d or a text for %@ and %s, printed
        // without building a Spec.
        if (i < fmt.size() && nextArg < args.size()) {
            const FormatArg& arg = args[nextArg];
            const char conversion = fmt[i];
            // Taken only when the conversion letter comes right after '%' and the kind matches;
            // %5d, or %d of an unsigned, falls through to the full parse.
            if ((conversion == 'd' || conversion == 'i') && arg.kind() == FormatArg::Kind::Signed) {
                appendInteger(out, arg.signedValue(), 10, false);
                ++nextArg;
                ++i;
                continue;
            }
            if ((conversion == '@' || conversion == 's') && arg.kind() == FormatArg::Kind::Text) {
                out += arg.text();
                ++nextArg;
                ++i;
                continue;
            }
        }
        // %% prints one '%' and uses no argument.
        if (i < fmt.size() && fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }

        Spec spec;
        // Positional argument "n$".
        std::optional<std::size_t> position;
        {
            std::size_t j = i;
            int n = readNumber(fmt, j);
            // Example: "%2$s" reads 2 and '$' and picks args[1]. A leading 0, or digits not
            // followed by '$', leave i unchanged, so the flag and width parsing read them again.
            if (j > i && j < fmt.size() && fmt[j] == '$' && n > 0) {
                position = static_cast<std::size_t>(n - 1);
                i = j + 1;
            }
        }
        while (i < fmt.size() && isFlag(fmt[i])) {
            // A repeated flag is stored once: "%--5d" gets flags "-".
            if (spec.flags.find(fmt[i]) == std::string::npos) spec.flags += fmt[i];
            ++i;
        }
        // '*' takes the next argument even in a positional directive. A negative width means
        // left-justify with its magnitude, and INT64_MIN becomes 0 because it has no positive
        // counterpart.
        if (i < fmt.size() && fmt[i] == '*') {
            ++i;
            auto w = argAt(nextArg++);
            // A missing or non-numeric width argument leaves the width unset but still uses up its
            // slot.
            auto value = w ? asSigned(*w) : std::nullopt;
            if (value) {
                if (*value < 0) {
                    if (spec.flags.find('-') == std::string::npos) spec.flags += '-';
                    *value = *value == std::numeric_limits<std::int64_t>::min() ? 0 : -*value;
                }
                spec.width = static_cast<int>(std::min<std::int64_t>(*value, kMaxFieldWidth));
            }
        } else if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            // A '0' has already been taken as a flag, so "%08d" gets flag "0" and width 8.
            spec.width = readNumber(fmt, i);
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            if (i < fmt.size() && fmt[i] == '*') {
                ++i;
                auto p = argAt(nextArg++);
                auto value = p ? asSigned(*p) : std::nullopt;
                // A negative precision is taken as if it were omitted, as printf does.
                if (value && *value >= 0) {
                    spec.precision =
                        static_cast<int>(std::min<std::int64_t>(*value, kMaxFieldWidth));
                }
            } else {
                // A '.' with no digits reads as 0, so "%.f" has precision 0, as in printf.
                spec.precision = readNumber(fmt, i);
            }
        }
        if (i < fmt.size()) {
            switch (fmt[i]) {
                case 'h':
                    ++i;
                    spec.length = Length::Short;
                    if (i < fmt.size() && fmt[i] == 'h') {
                        ++i;
                        spec.length = Length::Char;
                    }
                    break;
                case 'l':
                    ++i;
                    spec.length = Length::Long;
                    if (i < fmt.size() && fmt[i] == 'l') {
                        ++i;
                        spec.length = Length::LongLong;
                    }
                    break;
                // q is taken as ll.
                case 'q':
                    ++i;
                    spec.length = Length::LongLong;
                    break;
                case 'L':
                    ++i;
                    spec.length = Length::LongDouble;
                    break;
                case 'z':
                case 'j':
                case 't':
                    ++i;
                    spec.length = Length::Size;
                    break;
                default:
                    break;
            }
        }
        // A directive cut off by the end of the format is copied as written, starting from its
        // '%'.
        if (i >= fmt.size()) {
            out += fmt.substr(start);
            break;
        }
        spec.conversion = fmt[i++];
        if (!isConversion(spec.conversion)) {
            // Unknown conversions and %n are copied as written.
            out += fmt.substr(start, i - start);
            continue;
        }
        // A positional directive does not move nextArg, so "%2$s %s" prints args[1] and then
        // args[0].
        const FormatArg* arg = position ? argAt(*position) : argAt(nextArg++);
        appendConversion(out, spec, arg);
    }
}

}  // namespace pf
