#pragma once

// A dynamic value as JSON replies, property lists, user defaults and user info
// carry them: the null placeholder, boolean, integer, real, string, data, date,
// array and dictionary. Arrays, dictionaries and data are immutable shared nodes,
// so copying a Value is cheap and a Value may cross threads. Numbers compare like
// the platform's numbers (true == 1 == 1.0) but keep their kind, so a boolean is
// written back as a boolean. Accessors never throw.
//
// Example:
//   pf::Value state = pf::Value::makeDictionary({{"on", true}, {"bri", 254}});
//   if (auto bri = state.find("bri")) use(bri->integerValue());

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Date.h"

namespace pf {

class Value;

using Array = std::vector<Value>;
// Keys are sorted byte-wise; heterogeneous lookup by string_view.
using Dictionary = std::map<std::string, Value, std::less<>>;
using Data = std::vector<std::uint8_t>;

// The member of a dictionary under the key, or null: find's answer, reached with fewer and
// cheaper key comparisons (most keys of a reply's object differ in their first byte).
const Value* lookup(const Dictionary& dictionary, std::string_view key);

class Value {
public:
    enum class Kind { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

    // The null placeholder (a JSON null kept inside an array).
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : storage_(b) {}
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(double d) : storage_(d) {}
    Value(float f) : storage_(static_cast<double>(f)) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(std::string_view s) : storage_(std::string(s)) {}
    Value(pf::Data d) : storage_(std::make_shared<const pf::Data>(std::move(d))) {}
    Value(pf::Date d) : storage_(d) {}
    Value(pf::Array a) : storage_(std::make_shared<const pf::Array>(std::move(a))) {}
    Value(pf::Dictionary d) : storage_(std::make_shared<const pf::Dictionary>(std::move(d))) {}

    static Value makeArray(std::initializer_list<Value> items) { return Value(pf::Array(items)); }
    static Value makeDictionary(std::initializer_list<std::pair<const std::string, Value>> items) {
        return Value(pf::Dictionary(items));
    }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBoolean() const { return kind() == Kind::Boolean; }
    // True for booleans, integers and reals alike (all are the platform's numbers).
    bool isNumber() const {
        return kind() == Kind::Boolean || kind() == Kind::Integer || kind() == Kind::Real;
    }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // Number accessors answer for any number kind (a real is truncated toward zero for
    // integerValue, saturating at the int64 limits; NaN gives 0) and are empty otherwise.
    std::optional<bool> boolValue() const;
    std::optional<std::int64_t> integerValue() const;
    std::optional<double> doubleValue() const;
    // The other accessors answer only for their own kind.
    std::optional<std::string> stringValue() const;
    std::optional<pf::Date> dateValue() const;
    // Pointers stay valid while this Value (or a copy of it) lives; null for another kind.
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    const pf::Data* data() const;
    const pf::Array* array() const;
    const pf::Dictionary* dictionary() const;

    // Dictionary member, or null when this is no dictionary or the key is missing.
    const Value* find(std::string_view key) const;
    // Array element, or null when this is no array or the index is out of range.
    const Value* at(std::size_t index) const;
    // Elements of an array or members of a dictionary; 0 for every other kind.
    std::size_t count() const;

    // Equality as the platform's isEqual: numbers by value across kinds, strings byte-wise,
    // containers element-wise; the null placeholder equals only itself.
    friend bool operator==(const Value& a, const Value& b);

    // Text as a format's "%@" prints it: strings as they are, numbers as the platform prints
    // them (booleans as 1 and 0), containers in the platform's old-style property-list text.
    std::string description() const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string,
                 std::shared_ptr<const pf::Data>, pf::Date, std::shared_ptr<const pf::Array>,
                 std::shared_ptr<const pf::Dictionary>>
        storage_;
};

}  // namespace pf
