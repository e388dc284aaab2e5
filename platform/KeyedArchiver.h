#pragma once

// Writes an object graph into a keyed archive: a property list (binary on
// disk, so it can be stored in user defaults as data) of nested nodes with
// class names; see README-storage.md for the format. One archiver per
// archiving call, used on one thread; refuses cycles and too deep graphs.
//
// Example:
//   auto data = pf::KeyedArchiver::archivedDataWithRootObject(cache);
//   if (data) defaults->setObject(*data, "kxBridgeResourcesCache");

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/Coding.h"
#include "platform/Date.h"
#include "platform/Error.h"
#include "platform/Object.h"
#include "platform/Value.h"

namespace pf {

class KeyedArchiver {
public:
    // Text under "$archiver" in every archive, and the format version under "$version".
    static constexpr std::string_view kArchiverName = "pf.KeyedArchiver";
    static constexpr std::int64_t kVersion = 1;
    // Deepest nesting of objects and containers that is written or read.
    static constexpr std::size_t kMaxDepth = 128;
    // Error domain and codes (the platform's coder errors).
    static constexpr std::string_view kErrorDomain = "NSCocoaErrorDomain";
    static constexpr std::int64_t kErrorCodeInvalidValue = 4866;
    static constexpr std::int64_t kErrorCodeReadCorrupt = 4864;

    // Archives the root object (which must adopt pf::Coding, as must every object it
    // encodes) as a binary property list. Nothing, and the error, when the graph has a cycle,
    // is deeper than kMaxDepth, or holds an object that cannot be archived.
    [[nodiscard]] static std::optional<Data> archivedDataWithRootObject(
        const std::shared_ptr<const Object>& root, ErrorPtr* error = nullptr);
    // Archives a plain value (a dictionary of values, say) as the root.
    [[nodiscard]] static std::optional<Data> archivedDataWithRootValue(const Value& root,
                                                                       ErrorPtr* error = nullptr);
    // The archive tree before serialisation (tests and debugging).
    [[nodiscard]] static std::optional<Value> archivedTreeWithRootObject(
        const std::shared_ptr<const Object>& root, ErrorPtr* error = nullptr);

    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // Field writers for encodeWithCoder. A later write under the same key replaces the
    // earlier one.
    void encodeBool(bool value, std::string_view key) { put(key, Value(value)); }
    void encodeInt64(std::int64_t value, std::string_view key) { put(key, Value(value)); }
    void encodeInt32(std::int32_t value, std::string_view key) { put(key, Value(value)); }
    void encodeDouble(double value, std::string_view key) { put(key, Value(value)); }
    void encodeString(std::string_view value, std::string_view key) { put(key, Value(value)); }
    void encodeData(const Data& value, std::string_view key) { put(key, Value(value)); }
    void encodeDate(Date value, std::string_view key) { put(key, Value(value)); }
    // Any value, nested containers and the null placeholder included.
    void encodeValue(const Value& value, std::string_view key);
    // A nested object; a null object writes nothing (the field reads as absent).
    void encodeObject(const std::shared_ptr<const Object>& object, std::string_view key);
    // Arrays and string-keyed dictionaries of objects (shared_ptr of any Object subclass);
    // a null element fails the archive.
    template <typename Range>
    void encodeArrayOfObjects(const Range& objects, std::string_view key) {
        std::vector<std::shared_ptr<const Object>> items;
        for (const auto& object : objects) items.push_back(object);
        encodeObjectArray(items, key);
    }
    template <typename Map>
    void encodeDictionaryOfObjects(const Map& objects, std::string_view key) {
        std::map<std::string, std::shared_ptr<const Object>> items;
        for (const auto& [name, object] : objects) items.emplace(name, object);
        encodeObjectDictionary(items, key);
    }

    // Makes the whole archiving fail with this error (an encoder that finds it cannot
    // write itself).
    void failWithError(ErrorPtr error);
    bool failed() const { return error_ != nullptr; }

private:
    KeyedArchiver() = default;

    void put(std::string_view key, Value node);
    void encodeObjectArray(const std::vector<std::shared_ptr<const Object>>& objects,
                           std::string_view key);
    void encodeObjectDictionary(const std::map<std::string, std::shared_ptr<const Object>>& objects,
                                std::string_view key);
    std::optional<Value> objectNode(const Object* object);
    std::optional<Value> valueNode(const Value& value, std::size_t depth);
    void fail(std::string text);

    std::vector<Dictionary> fields_;              // fields of the objects being encoded
    std::unordered_set<const Object*> encoding_;  // objects on the current path (cycles)
    ErrorPtr error_;
};

}  // namespace pf
