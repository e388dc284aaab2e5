#pragma once

// printf-style formatting into a std::string, in the C locale whatever the process locale, with
// the platform's "%@" conversion (an argument's description). Arguments are typed: each one is
// turned into a FormatArg, so a conversion that does not fit its argument prints the argument's
// description instead of reading garbage. Thread-safe; no shared state.
//
// Format strings are always literals of this code base: never pass outside input as `fmt`
// (pass it as an argument to "%@" or "%s" instead).
//
// Example:
//   std::string line = pf::format("%@ is at %d%% (%.1f)", name, 50, 1.5);
//   // -> "bulb is at 50% (1.5)"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/Object.h"
#include "platform/Value.h"

namespace pf {

// One argument of pf::format as its conversions see it: a signed or unsigned integer (with the
// size of its original type), a real, a text (a string, or the description of an object), or an
// address. A FormatArg made from a string or C string refers to the caller's bytes and lives
// only for the call.
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Real, Text, Pointer };

    static FormatArg makeSigned(std::int64_t value, std::size_t size) {
        FormatArg a(Kind::Signed);
        a.signed_ = value;
        a.size_ = size;
        return a;
    }
    static FormatArg makeUnsigned(std::uint64_t value, std::size_t size) {
        FormatArg a(Kind::Unsigned);
        a.unsigned_ = value;
        a.size_ = size;
        return a;
    }
    static FormatArg makeReal(double value) {
        FormatArg a(Kind::Real);
        a.real_ = value;
        return a;
    }
    // Refers to `text`, which must outlive the FormatArg.
    static FormatArg makeTextView(std::string_view text) {
        FormatArg a(Kind::Text);
        a.view_ = text;
        return a;
    }
    static FormatArg makeText(std::string text) {
        FormatArg a(Kind::Text);
        a.owned_ = std::move(text);
        a.ownsText_ = true;
        return a;
    }
    static FormatArg makePointer(const void* pointer) {
        FormatArg a(Kind::Pointer);
        a.pointer_ = pointer;
        return a;
    }

    Kind kind() const { return kind_; }
    std::int64_t signedValue() const { return signed_; }
    std::uint64_t unsignedValue() const { return unsigned_; }
    double realValue() const { return real_; }
    const void* pointerValue() const { return pointer_; }
    // Size in bytes of the integer type the argument came from.
    std::size_t size() const { return size_; }
    std::string_view text() const { return ownsText_ ? std::string_view(owned_) : view_; }

    // Returns the text "%@" prints for this argument: texts as they are, integers in decimal,
    // reals in their shortest round-trip form, addresses as 0x-prefixed hex ("(null)" for
    // a null address).
    std::string description() const;

private:
    explicit FormatArg(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    double real_ = 0;
    const void* pointer_ = nullptr;
    std::size_t size_ = 0;
    std::string_view view_;
    std::string owned_;
    bool ownsText_ = false;
};

namespace format_detail {

template <typename T>
concept HasDescription = requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
};

template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
inline constexpr bool kAlwaysFalse = false;

inline constexpr std::string_view kNull = "(null)";

std::string objectDescription(const Object& object);

template <typename T>
FormatArg makeArg(const T& value);

template <typename T>
FormatArg makeObjectArg(const T* object) {
    if constexpr (HasDescription<T>) {
        if (object == nullptr) return FormatArg::makeTextView(kNull);
        return FormatArg::makeText(std::string(object->description()));
    } else if constexpr (std::is_base_of_v<Object, T>) {
        if (object == nullptr) return FormatArg::makeTextView(kNull);
        // The platform's default description of an object: "<ClassName: 0x…>".
        return FormatArg::makeText(objectDescription(*object));
    } else {
        return FormatArg::makePointer(object);
    }
}

template <typename T>
FormatArg makeArg(const T& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return FormatArg::makeSigned(value ? 1 : 0, sizeof(int));
    } else if constexpr (std::is_enum_v<U>) {
        return makeArg(static_cast<std::underlying_type_t<U>>(value));
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return FormatArg::makeSigned(static_cast<std::int64_t>(value), sizeof(U));
    } else if constexpr (std::is_integral_v<U>) {
        return FormatArg::makeUnsigned(static_cast<std::uint64_t>(value), sizeof(U));
    } else if constexpr (std::is_floating_point_v<U>) {
        return FormatArg::makeReal(static_cast<double>(value));
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return FormatArg::makeTextView(kNull);
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        return value ? FormatArg::makeTextView(value) : FormatArg::makeTextView(kNull);
    } else if constexpr (std::is_array_v<U> &&
                         std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
        return FormatArg::makeTextView(std::string_view(value));
    } else if constexpr (std::is_same_v<U, Value>) {
        // A number stays a number, so "%d" and "%.1f" work on it; "%@" prints it as its
        // description would.
        if (value.isBoolean() || value.kind() == Value::Kind::Integer) {
            return FormatArg::makeSigned(value.integerValue().value_or(0), 8);
        }
        if (value.kind() == Value::Kind::Real) {
            return FormatArg::makeReal(value.doubleValue().value_or(0));
        }
        if (const std::string* text = value.string()) return FormatArg::makeTextView(*text);
        return FormatArg::makeText(value.description());
    } else if constexpr (std::is_convertible_v<const U&, std::string_view> && !HasDescription<U>) {
        return FormatArg::makeTextView(std::string_view(value));
    } else if constexpr (HasDescription<U> || std::is_base_of_v<Object, U>) {
        return makeObjectArg<U>(&value);
    } else if constexpr (IsSharedPtr<U>::value) {
        return makeObjectArg(value.get());
    } else if constexpr (IsOptional<U>::value) {
        return value ? makeArg(*value) : FormatArg::makeTextView(kNull);
    } else if constexpr (std::is_pointer_v<U>) {
        return makeObjectArg(value);
    } else {
        static_assert(kAlwaysFalse<U>, "pf::format: unsupported argument type");
    }
}

}  // namespace format_detail

// Formats `fmt` with already converted arguments; the entry point for code that forwards its
// own variadic arguments (a logger, an error builder).
std::string formatArgs(std::string_view fmt, std::span<const FormatArg> args);
// As formatArgs, into `out`, whose bytes it replaces: a string formatted into again and again
// keeps its buffer.
void formatArgsInto(std::string& out, std::string_view fmt, std::span<const FormatArg> args);

// The arguments of a call, converted as pf::format converts them, for code that hands them on
// to formatArgs or formatArgsInto. The array holds one spare element, so that no arguments make
// an array too; pass the first sizeof...(Args).
template <typename... Args>
std::array<FormatArg, sizeof...(Args) + 1> convertFormatArgs(const Args&... args) {
    return {format_detail::makeArg(args)..., FormatArg::makeTextView({})};
}

// Returns `fmt` with each conversion replaced by its argument:
//  - %d %i %u %o %x %X %c with the length modifiers hh h l ll q j z t L, %f %F %e %E %g %G %a %A,
//    %s, %p, %%, flags (- + space 0 # '), width and precision (digits or *), positional n$;
//  - %@ prints the argument's description: a pf::Value's description(), a string as it is,
//    anything with a description() member (directly or through a pointer or shared_ptr), and
//    "(null)" for a null pointer or an empty optional;
//  - %C prints a UTF-16 unit or code point as UTF-8.
// Integers print with the size of their own type (an int64 given to %d prints in full); hh and
// h truncate as printf does. A number given to a numeric conversion of another kind is converted
// (3.7 for %d prints 3); any other mismatch prints the argument's description. A conversion
// without an argument prints "(missing)"; an unknown conversion (and %n) is copied as written.
template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
    const auto converted = convertFormatArgs(args...);
    return formatArgs(fmt, std::span<const FormatArg>(converted.data(), sizeof...(Args)));
}

}  // namespace pf
