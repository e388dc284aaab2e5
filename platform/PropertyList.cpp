#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/DataFormatError.h"
#include "platform/PropertyListWriter.h"
#include "platform/Text.h"

namespace pf::plist {

namespace {

// One RAII type per kind of memory libplist hands out.
struct NodeDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

// Keys and iterators come from malloc; libplist says to release them with free.
struct MallocDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using KeyPtr = std::unique_ptr<char, MallocDeleter>;
using IterPtr = std::unique_ptr<void, MallocDeleter>;

struct BinDeleter {
    void operator()(char* bytes) const { plist_to_bin_free(bytes); }
};
using BinPtr = std::unique_ptr<char, BinDeleter>;

struct XmlDeleter {
    void operator()(char* text) const { plist_to_xml_free(text); }
};
using XmlPtr = std::unique_ptr<char, XmlDeleter>;

constexpr std::string_view kUidKey = "CF$UID";

ErrorPtr makeError(std::int64_t code, std::string_view text, std::string debugDescription) {
    return dataFormatError(kErrorDomain, code, text, std::move(debugDescription));
}

// Dates: libplist 2.2 keeps a date as a double of seconds since 2001-01-01, but hands it out
// and takes it in only as int32 seconds plus truncated microseconds, which loses the sign of
// dates just before the reference date and shaves off a microsecond now and then. The binary
// form of a lone date node holds the double itself (marker 0x33 after the 8-byte header, then
// 8 big-endian bytes), so dates go through that form to stay exact.
constexpr std::size_t kDateOffset = 8;
constexpr unsigned char kDateMarker = 0x33;

bool isLoneDate(const char* bytes, std::uint32_t length) {
    return bytes && length >= kDateOffset + 9 && std::memcmp(bytes, "bplist00", 8) == 0 &&
           static_cast<unsigned char>(bytes[kDateOffset]) == kDateMarker;
}

// The binary list of a single date, made by libplist once, whose double is patched per date.
const std::vector<char>& loneDateTemplate() {
    static const std::vector<char> bytes = [] {
        NodePtr node(plist_new_date(0, 0));
        char* raw = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(node.get(), &raw, &length);
        BinPtr owned(raw);
        if (!isLoneDate(raw, length)) return std::vector<char>();
        return std::vector<char>(raw, raw + length);
    }();
    return bytes;
}

NodePtr makeDate(double seconds) {
    const std::vector<char>& pattern = loneDateTemplate();
    if (!pattern.empty()) {
        std::vector<char> bytes = pattern;
        auto bits = std::bit_cast<std::uint64_t>(seconds);
        for (int i = 0; i < 8; ++i) {
            bytes[kDateOffset + 1 + i] = static_cast<char>(bits >> (56 - 8 * i));
        }
        plist_t node = nullptr;
        plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &node);
        NodePtr owned(node);
        if (owned && plist_get_node_type(node) == PLIST_DATE) return owned;
    }
    // Fallback to the lossy interface, to the microsecond.
    double whole = std::floor(seconds);
    double micros = std::round((seconds - whole) * 1e6);
    if (micros >= 1e6) {
        whole += 1;
        micros = 0;
    }
    whole = std::fmax(std::numeric_limits<std::int32_t>::min(),
                      std::fmin(std::numeric_limits<std::int32_t>::max(), whole));
    return NodePtr(
        plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>(micros)));
}

double dateSeconds(plist_t node) {
    NodePtr copy(plist_copy(node));
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(copy.get(), &raw, &length);
    BinPtr owned(raw);
    if (isLoneDate(raw, length)) {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = bits << 8 | static_cast<unsigned char>(raw[kDateOffset + 1 + i]);
        }
        return std::bit_cast<double>(bits);
    }
    std::int32_t seconds = 0, micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    return seconds < 0 ? seconds - micros / 1e6 : seconds + micros / 1e6;
}

// libplist 2.2 parses nested containers recursively and runs out of stack on a list nested some
// ten thousand levels deep, so nesting is measured before libplist sees the bytes.

// Counts open <array> and <dict> elements in XML text, skipping comments and CDATA.
bool xmlNestsTooDeep(std::string_view text) {
    std::size_t depth = 0;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--") || rest.starts_with("<![CDATA[")) {
            std::string_view close = rest[2] == '-' ? "-->" : "]]>";
            std::size_t end = text.find(close, at + 4);
            if (end == std::string_view::npos) return false;  // unterminated: libplist refuses it
            at = end + close.size();
            continue;
        }
        std::size_t end = text.find('>', at);
        if (end == std::string_view::npos) return false;
        const bool closing = rest.starts_with("</");
        std::string_view tag = text.substr(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1));
        std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        if (name == "array" || name == "dict") {
            if (closing) {
                if (depth > 0) --depth;
            } else if (!tag.ends_with('/') && ++depth > kMaxDepth) {
                return true;
            }
        }
        at = end + 1;
    }
    return false;
}

enum class Shape { Fine, TooDeep, TooLarge, Malformed };

// Walks the object graph of a binary list from its top object without recursion and finds the
// longest chain of nested arrays, sets and dictionaries, and the size of the tree the list
// expands to. Objects may be referred to many times (a DAG): libplist copies each reference, so
// a list of a few hundred bytes whose arrays each refer twice to the level below expands to
// gigabytes. Nodes and bytes are counted per object once (memoised) and summed per reference.
class BinaryShape {
public:
    explicit BinaryShape(std::string_view bytes)
        : bytes_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

    Shape measure() {
        constexpr std::size_t kHeader = 8, kTrailer = 32;
        if (size_ < kHeader + kTrailer) return Shape::Malformed;
        const unsigned char* trailer = bytes_ + size_ - kTrailer;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        const std::uint64_t count = readNumber(trailer + 8, 8);
        const std::uint64_t top = readNumber(trailer + 16, 8);
        const std::uint64_t table = readNumber(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
            return Shape::Malformed;
        }
        const std::uint64_t room = size_ - kTrailer;
        if (count == 0 || top >= count || table > room || count > (room - table) / offsetSize_) {
            return Shape::Malformed;
        }
        table_ = bytes_ + table;
        count_ = count;
        height_.assign(count_, kUnvisited);
        nodes_.assign(count_, 0);
        contentBytes_.assign(count_, 0);

        struct Step {
            std::uint64_t object;
            const unsigned char* refs;
            std::uint64_t left;
            std::uint32_t height;  // tallest child finished so far
            std::uint64_t nodes;   // expanded nodes of the children finished so far
            std::uint64_t bytes;   // and their content bytes
        };
        std::vector<Step> path;
        Step first{top, nullptr, 0, 0, 0, 0};
        if (!children(top, first.refs, first.left)) return Shape::Malformed;
        if (!first.refs) return Shape::Fine;  // a lone scalar
        height_[top] = kOnPath;
        path.push_back(first);
        while (!path.empty()) {
            Step& step = path.back();
            if (step.left == 0) {
                const std::uint32_t height = step.height + 1;
                const std::uint64_t object = step.object;
                height_[object] = height;
                nodes_[object] = saturatingAdd(step.nodes, 1);
                contentBytes_[object] = step.bytes;
                if (nodes_[object] > kMaxExpandedNodes || step.bytes > kMaxExpandedBytes) {
                    return Shape::TooLarge;
                }
                path.pop_back();
                if (!path.empty()) finishChild(path.back(), object, height);
                continue;
            }
            const std::uint64_t child = readNumber(step.refs, refSize_);
            step.refs += refSize_;
            --step.left;
            if (child >= count_) return Shape::Malformed;
            if (height_[child] == kOnPath) return Shape::Malformed;  // a cycle
            if (height_[child] != kUnvisited) {
                if (path.size() + height_[child] > kMaxDepth) return Shape::TooDeep;
                finishChild(step, child, height_[child]);
                if (step.nodes > kMaxExpandedNodes || step.bytes > kMaxExpandedBytes) {
                    return Shape::TooLarge;
                }
                continue;
            }
            Step next{child, nullptr, 0, 0, 0, 0};
            if (!children(child, next.refs, next.left)) return Shape::Malformed;
            if (!next.refs) {
                height_[child] = 0;  // scalars add no level
                nodes_[child] = 1;
                contentBytes_[child] = scalarBytes(child);
                finishChild(step, child, 0);
                if (step.nodes > kMaxExpandedNodes || step.bytes > kMaxExpandedBytes) {
                    return Shape::TooLarge;
                }
                continue;
            }
            if (path.size() >= kMaxDepth) return Shape::TooDeep;
            height_[child] = kOnPath;
            path.push_back(next);
        }
        return Shape::Fine;
    }

private:
    static std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
        return a > std::numeric_limits<std::uint64_t>::max() - b
                   ? std::numeric_limits<std::uint64_t>::max()
                   : a + b;
    }

    template <typename Step>
    void finishChild(Step& parent, std::uint64_t child, std::uint32_t height) const {
        parent.height = std::max(parent.height, height);
        parent.nodes = saturatingAdd(parent.nodes, nodes_[child]);
        parent.bytes = saturatingAdd(parent.bytes, contentBytes_[child]);
    }

    // Bytes a scalar's copy holds: a string's or data's length (UTF-16 strings two per unit),
    // eight for numbers and dates.
    std::uint64_t scalarBytes(std::uint64_t object) const {
        std::uint64_t offset = 0, start = 0, n = 0;
        if (!header(object, offset, start, n)) return 0;
        switch (bytes_[offset] >> 4) {
            case 0x4:  // data
            case 0x5:  // ASCII string
                return n;
            case 0x6:  // UTF-16 string
                return saturatingAdd(n, n);
            default:
                return 8;
        }
    }

    static constexpr std::uint32_t kUnvisited = 0xffffffff;
    static constexpr std::uint32_t kOnPath = 0xfffffffe;

    static std::uint64_t readNumber(const unsigned char* p, std::size_t width) {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < width; ++i) n = n << 8 | p[i];
        return n;
    }

    // Finds the references of a container object; refs stays null for a scalar. False when the
    // object lies outside the bytes.
    bool children(std::uint64_t object, const unsigned char*& refs, std::uint64_t& left) const {
        std::uint64_t offset = 0, start = 0, n = 0;
        if (!header(object, offset, start, n)) return false;
        const unsigned type = bytes_[offset] >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return true;
        const std::uint64_t keys = type == 0xD ? n : 0;
        if (type == 0xD) {
            if (n > std::numeric_limits<std::uint64_t>::max() / 2) return false;
            n *= 2;  // keys, then values
        }
        if (n > (size_ - start) / refSize_) return false;
        refs = bytes_ + start;
        left = n;
        for (std::uint64_t i = 0; i < keys; ++i) {
            if (!isCleanKey(readNumber(refs + i * refSize_, refSize_))) return false;
        }
        return true;
    }

    // Finds an object's marker and the count in it (bytes, characters or members) and where its
    // contents start.
    bool header(std::uint64_t object, std::uint64_t& offset, std::uint64_t& start,
                std::uint64_t& n) const {
        if (object >= count_) return false;
        offset = readNumber(table_ + object * offsetSize_, offsetSize_);
        if (offset >= size_) return false;
        n = bytes_[offset] & 0x0f;
        start = offset + 1;
        if (n == 0x0f) {
            if (start >= size_ || bytes_[start] >> 4 != 0x1) return false;
            const std::size_t width = std::size_t{1} << (bytes_[start] & 0x0f);
            if (width > 8 || start + 1 + width > size_) return false;
            n = readNumber(bytes_ + start + 1, width);
            start += 1 + width;
        }
        return true;
    }

    // libplist asserts, aborting the process, on a dictionary key that is no string or that
    // holds a zero character.
    bool isCleanKey(std::uint64_t object) const {
        std::uint64_t offset = 0, start = 0, n = 0;
        if (!header(object, offset, start, n)) return false;
        const unsigned type = bytes_[offset] >> 4;
        const std::uint64_t width = type == 0x5 ? 1 : type == 0x6 ? 2 : 0;
        if (width == 0 || n > (size_ - start) / width) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            const unsigned char* unit = bytes_ + start + i * width;
            if (unit[0] == 0 && (width == 1 || unit[1] == 0)) return false;
        }
        return true;
    }

    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    const unsigned char* table_ = nullptr;
    std::uint64_t count_ = 0;
    std::vector<std::uint32_t> height_;        // levels below and including each container
    std::vector<std::uint64_t> nodes_;         // expanded nodes of each finished object
    std::vector<std::uint64_t> contentBytes_;  // and the content bytes they hold
};

// Converts a libplist tree; recursion is bounded by kMaxDepth.
class Reader {
public:
    std::optional<Value> convert(plist_t node, std::size_t depth) {
        switch (plist_get_node_type(node)) {
            case PLIST_BOOLEAN: {
                std::uint8_t b = 0;
                plist_get_bool_val(node, &b);
                return Value(b != 0);
            }
            case PLIST_UINT: {
                // libplist 2.2 keeps every integer as 64 bits; the platform's are signed.
                std::uint64_t u = 0;
                plist_get_uint_val(node, &u);
                return Value(static_cast<std::int64_t>(u));
            }
            case PLIST_REAL: {
                double d = 0;
                plist_get_real_val(node, &d);
                return Value(d);
            }
            case PLIST_STRING: {
                std::uint64_t length = 0;
                const char* text = plist_get_string_ptr(node, &length);
                if (!text) return fail("unreadable string");
                return Value(std::string(text, length));
            }
            case PLIST_DATA: {
                std::uint64_t length = 0;
                const char* bytes = plist_get_data_ptr(node, &length);
                const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
                return Value(bytes ? Data(begin, begin + length) : Data());
            }
            case PLIST_DATE:
                return Value(Date(dateSeconds(node)));
            case PLIST_UID: {
                // A keyed archive's object reference, in the form XML lists spell it.
                std::uint64_t uid = 0;
                plist_get_uid_val(node, &uid);
                Dictionary reference;
                reference.emplace(kUidKey, Value(static_cast<std::int64_t>(uid)));
                return Value(std::move(reference));
            }
            case PLIST_ARRAY:
                return convertArray(node, depth);
            case PLIST_DICT:
                return convertDictionary(node, depth);
            case PLIST_KEY:
            case PLIST_NONE:
                break;
        }
        return fail("unknown node type");
    }

    const std::string& failure() const { return failure_; }

private:
    std::optional<Value> fail(std::string why) {
        if (failure_.empty()) failure_ = std::move(why);
        return std::nullopt;
    }

    bool tooDeep(std::size_t depth) {
        if (depth < kMaxDepth) return false;
        fail("property list nests deeper than " + std::to_string(kMaxDepth) + " levels");
        return true;
    }

    std::optional<Value> convertArray(plist_t node, std::size_t depth) {
        if (tooDeep(depth)) return std::nullopt;
        Array items;
        items.reserve(plist_array_get_size(node));
        plist_array_iter rawIter = nullptr;
        plist_array_new_iter(node, &rawIter);
        IterPtr iter(rawIter);
        if (!iter) return fail("out of memory");
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter.get(), &item);
            if (!item) break;
            std::optional<Value> value = convert(item, depth + 1);
            if (!value) return std::nullopt;
            items.push_back(std::move(*value));
        }
        return Value(std::move(items));
    }

    std::optional<Value> convertDictionary(plist_t node, std::size_t depth) {
        if (tooDeep(depth)) return std::nullopt;
        Dictionary members;
        plist_dict_iter rawIter = nullptr;
        plist_dict_new_iter(node, &rawIter);
        IterPtr iter(rawIter);
        if (!iter) return fail("out of memory");
        for (;;) {
            char* rawKey = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter.get(), &rawKey, &item);
            KeyPtr key(rawKey);
            if (!item) break;
            if (!key) return fail("dictionary member without a key");
            std::optional<Value> value = convert(item, depth + 1);
            if (!value) return std::nullopt;
            members.insert_or_assign(std::string(key.get()), std::move(*value));
        }
        return Value(std::move(members));
    }

    std::string failure_;
};

// Strings and keys must be UTF-8 without a zero character (libplist takes C strings), as in
// binary lists.
const char* badText(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return "a zero character";
    if (!text::isValidUtf8(text)) return "bytes that are not UTF-8";
    return nullptr;
}

// XML lists through libplist's node tree.
class Writer {
public:
    NodePtr convert(const Value& value, std::size_t depth) {
        switch (value.kind()) {
            case Value::Kind::Null:
                return fail("property lists cannot hold the null placeholder");
            case Value::Kind::Boolean:
                return NodePtr(plist_new_bool(*value.boolValue() ? 1 : 0));
            case Value::Kind::Integer:
                // Stored as the unsigned two's complement; libplist writes it back signed.
                return NodePtr(plist_new_uint(static_cast<std::uint64_t>(*value.integerValue())));
            case Value::Kind::Real:
                return NodePtr(plist_new_real(*value.doubleValue()));
            case Value::Kind::String: {
                const std::string& text = *value.string();
                if (const char* bad = badText(text)) {
                    return fail(std::string("property list strings cannot hold ") + bad);
                }
                return NodePtr(plist_new_string(text.c_str()));
            }
            case Value::Kind::Data: {
                const Data& bytes = *value.data();
                return NodePtr(
                    plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            }
            case Value::Kind::Date:
                return makeDate(value.dateValue()->timeIntervalSinceReferenceDate());
            case Value::Kind::Array:
                return convertArray(*value.array(), depth);
            case Value::Kind::Dictionary:
                return convertDictionary(*value.dictionary(), depth);
        }
        return fail("unknown value kind");
    }

    const std::string& failure() const { return failure_; }

private:
    NodePtr fail(std::string why) {
        if (failure_.empty()) failure_ = std::move(why);
        return nullptr;
    }

    NodePtr convertArray(const Array& items, std::size_t depth) {
        if (depth >= kMaxDepth) return fail("property list nests too deep");
        NodePtr array(plist_new_array());
        for (const Value& item : items) {
            NodePtr child = convert(item, depth + 1);
            if (!child) return nullptr;
            plist_array_append_item(array.get(), child.release());  // the array owns it now
        }
        return array;
    }

    NodePtr convertDictionary(const Dictionary& members, std::size_t depth) {
        if (depth >= kMaxDepth) return fail("property list nests too deep");
        // The reverse of reading a UID, so archives keep real object references.
        if (members.size() == 1 && members.begin()->first == kUidKey) {
            const Value& uid = members.begin()->second;
            if (uid.kind() == Value::Kind::Integer && *uid.integerValue() >= 0) {
                return NodePtr(plist_new_uid(static_cast<std::uint64_t>(*uid.integerValue())));
            }
        }
        NodePtr dictionary(plist_new_dict());
        for (const auto& [key, member] : members) {
            if (const char* bad = badText(key)) {
                return fail(std::string("property list keys cannot hold ") + bad);
            }
            NodePtr child = convert(member, depth + 1);
            if (!child) return nullptr;
            plist_dict_set_item(dictionary.get(), key.c_str(), child.release());
        }
        return dictionary;
    }

    std::string failure_;
};

constexpr std::string_view kReadFailedText =
    "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
constexpr std::string_view kWriteFailedText = "The data couldn\u2019t be written.";

}  // namespace

std::optional<Value> read(std::string_view bytes, ErrorPtr* error) {
    auto failed = [&](std::string why) -> std::optional<Value> {
        if (error) *error = makeError(kErrorCodeCorrupt, kReadFailedText, std::move(why));
        return std::nullopt;
    };
    if (bytes.empty()) return failed("empty property list");
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return failed("property list too large");
    }
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (plist_is_binary(bytes.data(), length)) {
        switch (BinaryShape(bytes).measure()) {
            case Shape::Fine:
                break;
            case Shape::TooDeep:
                return failed("property list nests too deep");
            case Shape::TooLarge:
                return failed("property list expands to more than " +
                              std::to_string(kMaxExpandedNodes) + " objects or " +
                              std::to_string(kMaxExpandedBytes) + " bytes");
            case Shape::Malformed:
                return failed("corrupt binary property list");
        }
    } else if (xmlNestsTooDeep(bytes)) {
        return failed("property list nests too deep");
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), length, &raw);
    NodePtr root(raw);
    if (!root) return failed("not a property list, or a corrupt one");
    Reader reader;
    std::optional<Value> value = reader.convert(root.get(), 0);
    if (!value) return failed(reader.failure());
    return value;
}

std::optional<Value> read(const Data& bytes, ErrorPtr* error) {
    return read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

bool canHoldText(std::string_view text) {
    return text.find('\0') == std::string_view::npos && text::isValidUtf8(text);
}

ErrorPtr writeFailure(std::string why) {
    return makeError(kErrorCodeWriteInvalid, kWriteFailedText, std::move(why));
}

std::optional<Data> write(const Value& value, Format format, ErrorPtr* error) {
    if (format == Format::Binary) {
        BinaryWriter writer;
        const BinaryWriter::Ref top = writer.value(value);
        return writer.finish(top, error);
    }
    Writer writer;
    NodePtr root = writer.convert(value, 0);
    if (!root) {
        if (error) *error = writeFailure(writer.failure());
        return std::nullopt;
    }
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &raw, &length);
    XmlPtr xml(raw);
    if (!raw) {
        if (error) *error = writeFailure("libplist failed");
        return std::nullopt;
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(raw);
    return Data(begin, begin + length);
}

}  // namespace pf::plist
