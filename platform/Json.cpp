/*
 * Reads JSON text into pf::Value trees and writes such trees back as JSON text. read first rejects
 * a zero byte, then drives nlohmann's SAX parser with a ValueBuilder, which keeps a stack of open
 * containers and attaches each finished value to the innermost one or makes it the result. The
 * first failure reason the builder records becomes the error's debug description. write walks the
 * tree recursively with Writer, appending to one string and stopping at the first value JSON
 * cannot carry. Both report failure only through an empty optional and the optional ErrorPtr, with
 * the fixed user-facing texts below.
 */
#include "platform/Json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/DataFormatError.h"
#include "platform/Text.h"

namespace pf::json {

namespace {

// Shown for every read failure, whatever the cause; the specific reason goes into the debug
// description.
constexpr std::string_view kReadFailedText =
    "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
constexpr std::string_view kWriteFailedText =
    "The data couldn\u2019t be written because it isn\u2019t in the correct format.";
// Every error of this file carries kErrorDomain; the caller chooses the code, text and debug
// description.
ErrorPtr makeError(std::int64_t code, std::string_view text, std::string debugDescription) {
    return dataFormatError(kErrorDomain, code, text, std::move(debugDescription));
}

// Receives nlohmann's SAX events and builds the Value tree directly: every container is
// collected in a frame and moved into its shared node when it closes.
class ValueBuilder {
public:
    using Json = nlohmann::json;

    // options_ is a reference, so the ReadOptions must outlive the builder; read passes its own
    // by-value parameter, which lasts the whole call.
    explicit ValueBuilder(const ReadOptions& options) : options_(options) { stack_.reserve(16); }

    // Each scalar event goes through add, whose false return stops the parser.
    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(Json::number_integer_t i) { return add(Value(i)); }
    // Worked: u = 9223372036854775808 exceeds the int64 maximum 9223372036854775807 by one and
    // becomes a real; 9223372036854775807 itself stays an integer. Negative integers arrive
    // through number_integer instead.
    bool number_unsigned(Json::number_unsigned_t u) {
        // Integers beyond int64 become reals, as the platform reads them.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return add(Value(static_cast<double>(u)));
        }
        return add(Value(static_cast<std::int64_t>(u)));
    }
    // The number's source text is ignored; only the parsed double is kept.
    bool number_float(Json::number_float_t d, const Json::string_t&) { return add(Value(d)); }
    // nlohmann passes the string by non-const reference, so it is moved into the Value rather than
    // copied.
    bool string(Json::string_t& s) { return add(Value(std::move(s))); }
    // Goes through fail, so the parse stops with this reason.
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(true); }
    // Key events come only inside an object, so a frame is open; the key waits there until add
    // consumes it with the member's value.
    bool key(Json::string_t& k) {
        stack_.back().key = std::move(k);
        return true;
    }
    // The frame is popped before add, so add sees the enclosing container (or the empty stack for
    // a top-level value) rather than the one just closed.
    bool end_object() {
        Value object(std::move(stack_.back().members));
        stack_.pop_back();
        return add(std::move(object));
    }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() {
        Value array(std::move(stack_.back().items));
        stack_.pop_back();
        return add(std::move(array));
    }

    // position is the parser's character offset; everything up to and including the first "] " is
    // cut from the message, and a message without that marker is kept whole.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        // nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is the
        // useful part.
        std::string_view what = e.what();
        if (auto bracket = what.find("] "); bracket != std::string_view::npos) {
            what.remove_prefix(bracket + 2);
        }
        return fail("Invalid JSON around character " + std::to_string(position) + ": " +
                    std::string(what));
    }

    // Keeps only the first reason, so a later failure, such as the exception caught in read,
    // cannot replace the reason that stopped the parse; it always returns false so handlers can
    // return its result.
    bool fail(std::string why) {
        if (failure_.empty()) failure_ = std::move(why);
        return false;
    }

    const std::string& failure() const { return failure_; }
    // Moves the result out; empty when no top-level value was completed.
    std::optional<Value> takeResult() { return std::move(result_); }

private:
    // One open container: an array frame fills items, an object frame fills members and its
    // pending key; each frame uses only one of the two collections.
    struct Frame {
        bool isObject = false;
        Array items;
        Dictionary members;
        std::string key;
    };

    // Worked: with maxDepth 512, the 513th nested opening finds 512 frames and fails; a maxDepth
    // of 0 rejects every array and object while top-level scalars still pass.
    bool open(bool isObject) {
        if (stack_.size() >= options_.maxDepth) {
            return fail("JSON text nests deeper than " + std::to_string(options_.maxDepth) +
                        " levels");
        }
        stack_.emplace_back().isObject = isObject;
        return true;
    }

    bool add(Value value) {
        if (stack_.empty()) {
            // Arrays and objects reach this point only from end_array or end_object, so with
            // allowFragments off only top-level scalars fail here.
            if (!options_.allowFragments && !value.isArray() && !value.isDictionary()) {
                return fail("JSON text did not start with array or object");
            }
            result_ = std::move(value);
            return true;
        }
        Frame& top = stack_.back();
        if (top.isObject) {
            // A repeated key keeps its last value; a last value of null, when nulls are
            // dropped, takes the member away.
            if (options_.dropNullMembers && value.isNull()) {
                // Erasing a key that is not there does nothing, so a first null member is simply
                // never stored.
                top.members.erase(top.key);
                return true;
            }
            // Moving the key out leaves the frame's key empty; the next key event sets it again
            // before the next member value arrives.
            top.members.insert_or_assign(std::move(top.key), std::move(value));
        } else {
            top.items.push_back(std::move(value));
        }
        return true;
    }

    const ReadOptions& options_;
    std::vector<Frame> stack_;
    std::optional<Value> result_;
    std::string failure_;
};

// Appends a JSON string literal; false when the bytes are not valid UTF-8.
bool appendString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // Reading unsigned bytes keeps the >= 0x80 test and the table index right whatever the
    // signedness of char.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c >= 0x80) {
            // Copy one multi-byte sequence after checking it (no overlongs, no surrogates).
            const std::size_t length = text::utf8SequenceLength(std::string_view(
                reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
            // A length of 0 fails the whole string; out then holds a partial literal, which
            // callers discard because a failed write returns nothing.
            if (length == 0) return false;
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
            continue;
        }
        // "/" has no case here, so it is written as is; DEL (0x7f) and other bytes from 0x20 to
        // 0x7f are copied too.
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
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xf];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++p;
    }
    out += '"';
    return true;
}

// Appends the JSON of one Value tree to out_; each writing method returns false after fail records
// a reason, and every caller returns at the first false.
class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) {}

    // level is the nesting depth of value; it only sets the indentation of the children and of the
    // closing bracket in pretty output.
    bool write(const Value& value, int level) {
        switch (value.kind()) {
            case Value::Kind::Null:
                out_ += "null";
                return true;
            case Value::Kind::Boolean:
                out_ += *value.boolValue() ? "true" : "false";
                return true;
            case Value::Kind::Integer:
                return writeInteger(*value.integerValue());
            case Value::Kind::Real:
                return writeReal(*value.doubleValue());
            case Value::Kind::String:
                if (!appendString(out_, *value.string())) {
                    return fail("Invalid UTF-8 string in JSON write");
                }
                return true;
            case Value::Kind::Data:
                return fail("Invalid type in JSON write (data)");
            case Value::Kind::Date:
                return fail("Invalid type in JSON write (date)");
            case Value::Kind::Array:
                return writeArray(*value.array(), level);
            case Value::Kind::Dictionary:
                return writeDictionary(*value.dictionary(), level);
        }
        // Reached only for a kind outside the listed enumerators, and then without a recorded
        // reason.
        return false;
    }

    std::string& text() { return out_; }
    const std::string& failure() const { return failure_; }

private:
    // Overwrites the reason, unlike the builder's fail; writing stops at the first failure, so
    // only one reason is ever stored.
    bool fail(std::string why) {
        failure_ = std::move(why);
        return false;
    }

    bool writeInteger(std::int64_t i) {
        // 24 bytes hold the longest int64 text, "-9223372036854775808" at 20 characters.
        std::array<char, 24> buffer;
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), i);
        out_.append(buffer.data(), result.ptr);
        return true;
    }

    bool writeReal(double d) {
        if (!std::isfinite(d)) {
            return fail(std::isnan(d) ? "Invalid number value (NaN) in JSON write"
                                      : "Invalid number value (infinite) in JSON write");
        }
        // 32 bytes hold the shortest round-trip form of any finite double, which is at most 24
        // characters.
        std::array<char, 32> buffer;
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
        std::string_view digits(buffer.data(),
                                static_cast<std::size_t>(result.ptr - buffer.data()));
        out_ += digits;
        // A whole real keeps a fraction so that it reads back as a real, not an integer.
        if (digits.find_first_of(".e") == std::string_view::npos) out_ += ".0";
        return true;
    }

    // Compact output writes nothing; pretty output starts a new line indented two spaces per
    // level.
    void newline(int level) {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(level) * 2, ' ');
    }

    // Empty containers print as [] and {} even when pretty; pretty [1,2] at level 0 becomes "[\n
    // 1,\n  2\n]".
    bool writeArray(const Array& items, int level) {
        if (items.empty()) {
            out_ += "[]";
            return true;
        }
        out_ += '[';
        bool first = true;
        for (const Value& item : items) {
            if (!first) out_ += ',';
            first = false;
            newline(level + 1);
            if (!write(item, level + 1)) return false;
        }
        newline(level);
        out_ += ']';
        return true;
    }

    // Members are written in the Dictionary's own iteration order; nothing here sorts them.
    bool writeDictionary(const Dictionary& members, int level) {
        if (members.empty()) {
            out_ += "{}";
            return true;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first) out_ += ',';
            first = false;
            newline(level + 1);
            if (!appendString(out_, key)) return fail("Invalid UTF-8 key in JSON write");
            // Pretty output puts a space on each side of the colon.
            out_ += pretty_ ? " : " : ":";
            if (!write(member, level + 1)) return false;
        }
        newline(level);
        out_ += '}';
        return true;
    }

    bool pretty_;
    std::string out_;
    std::string failure_;
};

}  // namespace

std::optional<Value> read(std::string_view text, ErrorPtr* error, ReadOptions options) {
    ValueBuilder builder(options);
    bool ok = false;
    // nlohmann stops at a zero byte as if the text ended there; JSON never holds one, so
    // whatever follows it must not be ignored.
    if (auto zero = text.find('\0'); zero != std::string_view::npos) {
        // The offset of the first zero byte becomes the reported position; ok stays false, so no
        // result is taken.
        builder.fail("Invalid JSON around character " + std::to_string(zero) + ": zero byte");
    } else {
        // Any nlohmann exception message becomes the failure reason only if the builder has not
        // already recorded one.
        try {
            ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder);
        } catch (const nlohmann::json::exception& e) {
            builder.fail(e.what());
        }
    }
    std::optional<Value> result;
    // The result is taken only from a successful parse; a missing result is reported as a failure
    // too.
    if (ok) result = builder.takeResult();
    if (!result) {
        if (error) {
            *error = makeError(kErrorCodeCorrupt, kReadFailedText,
                               builder.failure().empty() ? "Invalid JSON" : builder.failure());
        }
        return std::nullopt;
    }
    return result;
}

std::optional<std::string> write(const Value& value, WriteOptions options, ErrorPtr* error) {
    Writer writer(options.prettyPrinted);
    if (!writer.write(value, 0)) {
        if (error) *error = makeError(kErrorCodeWriteInvalid, kWriteFailedText, writer.failure());
        return std::nullopt;
    }
    // Moving the writer's buffer hands the text over without copying it.
    return std::move(writer.text());
}

}  // namespace pf::json
