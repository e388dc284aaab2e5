#pragma once

// Writes an object graph into a keyed archive: a property list (binary on
// disk, so it can be stored in user defaults as data) of nested nodes with
// class names; see README-storage.md for the format. The binary list is built
// as the encoders write, with equal texts stored once. One archiver per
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
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
    // earlier one. Each writes its value at once: the archiver keeps no reference to it.
    void encodeBool(bool value, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key);
    void encodeInt32(std::int32_t value, std::string_view key) { encodeInt64(value, key); }
    void encodeDouble(double value, std::string_view key);
    void encodeString(std::string_view value, std::string_view key);
    void encodeData(const Data& value, std::string_view key);
    void encodeDate(Date value, std::string_view key);
    // Any value, nested containers and the null placeholder included; a dictionary or array
    // may be given as it is, without a copy into a Value.
    void encodeValue(const Value& value, std::string_view key);
    void encodeValue(const Dictionary& value, std::string_view key);
    void encodeValue(const Array& value, std::string_view key);
    // A nested object; a null object writes nothing (the field reads as absent).
    void encodeObject(const std::shared_ptr<const Object>& object, std::string_view key);
    // Arrays and string-keyed dictionaries of objects (shared_ptr of any Object subclass);
    // a null element fails the archive.
    template <typename Range>
    void encodeArrayOfObjects(const Range& objects, std::string_view key) {
        if (!writable()) return;
        const std::size_t start = nodeStack_.size();
        for (const auto& object : objects) {
            if (!pushObject(object.get(), key)) break;
        }
        putArray(start, key);
    }
    template <typename Map>
    void encodeDictionaryOfObjects(const Map& objects, std::string_view key) {
        if (!writable()) return;
        const std::size_t start = memberStack_.size();
        for (const auto& [name, object] : objects) {
            if (!pushMember(name, object.get(), key)) break;
        }
        putDictionary(start, key);
    }

    // Makes the whole archiving fail with this error (an encoder that finds it cannot
    // write itself).
    void failWithError(ErrorPtr error);
    bool failed() const { return error_ != nullptr; }

private:
    class Builder;
    class TreeBuilder;
    class BinaryBuilder;
    // A node of the archive as the builder made it.
    using Node = std::uint32_t;
    struct Field {
        std::string key;
        Node node = 0;
    };

    explicit KeyedArchiver(Builder& builder) : builder_(builder) {}

    // The archive of a root object or value inside its envelope; nothing after a failure.
    std::optional<Node> archiveObject(const Object* root);
    std::optional<Node> archiveValue(const Value& root);
    Node envelope(Node root);

    // False (and the archiving failed) outside encodeWithCoder.
    bool writable();
    void put(std::string_view key, Node node);
    bool pushObject(const Object* object, std::string_view key);
    bool pushMember(std::string_view name, const Object* object, std::string_view key);
    void putArray(std::size_t start, std::string_view key);
    void putDictionary(std::size_t start, std::string_view key);
    std::optional<Node> objectNode(const Object* object);
    std::optional<Node> valueNode(const Value& value, std::size_t depth);
    std::optional<Node> arrayNode(const Array& items, std::size_t depth);
    std::optional<Node> dictionaryNode(const Dictionary& members, std::size_t depth);
    // The node of a plain dictionary's members in key order: "$dict", or "$dictData" when a
    // key is no text a property list can hold.
    Node dictionaryOf(std::span<const std::pair<std::string_view, Node>> members);
    void fail(std::string text);

    Builder& builder_;
    // The fields of the objects being encoded, innermost last: frames_ holds where each
    // object's fields begin in fields_, and fieldCount_ where they end (entries beyond are
    // kept for their strings' storage).
    std::vector<Field> fields_;
    std::size_t fieldCount_ = 0;
    std::vector<std::size_t> frames_;
    std::vector<const Object*> path_;  // objects being encoded (cycles)
    // Nodes of the containers being built; nested containers share them as stacks.
    std::vector<Node> nodeStack_;
    std::vector<std::pair<std::string_view, Node>> memberStack_;
    ErrorPtr error_;
};

}  // namespace pf
