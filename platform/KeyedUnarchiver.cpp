/*
 * Decodes a keyed archive tree into registered objects or plain values. The entry points read the
 * property list, check the envelope with rootNode, then walk the tree with objectFromNode or
 * valueFromNode. objectFromNode pushes each object's field dictionary onto fields_ before calling
 * that class's initWithCoder factory, so the decode...ForKey readers look keys up in the innermost
 * object being built, and pops it afterwards. Every problem goes through fail, which keeps only
 * the first error. Once error_ is set, field() and both node walkers return nothing, so the entry
 * points hand back null together with that error.
 */
#include "platform/KeyedUnarchiver.h"

#include <limits>

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/PropertyList.h"

namespace pf {

namespace {

// The root node of a sound archive envelope, or null.
const Value* rootNode(const Value& tree) {
    const Value* archiver = tree.find("$archiver");
    const Value* version = tree.find("$version");
    const Value* top = tree.find("$top");
    // All three envelope keys must be present. The version must be an Integer exactly equal to
    // kVersion, so any other version is rejected rather than read.
    if (!archiver || archiver->string() == nullptr ||
        *archiver->string() != KeyedArchiver::kArchiverName) {
        return nullptr;
    }
    if (!version || version->kind() != Value::Kind::Integer ||
        version->integerValue() != KeyedArchiver::kVersion) {
        return nullptr;
    }
    if (!top || !top->dictionary()) return nullptr;
    // Answers null when $top has no "root" entry, which the callers treat like a foreign archive.
    return top->find("root");
}

// Used only to choose the error text when a dictionary node cannot be read as a value.
bool isObjectNode(const Value& node) { return node.find("$class") != nullptr; }

std::string_view bytesAsText(const Data& bytes) {
    // A view over the bytes without a copy; it is valid only while the Data it reads lives.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Calls visit(key, node) for each member of a dictionary node, in key order, until it answers
// false: "$dict" holds the keys as text, "$dictData" each key as data followed by its node.
// Answers false, and visits nothing, when the node is neither form or its list is malformed
// (an odd count, a key that is no data, keys out of order or repeated).
template <typename Visit>
bool forEachMember(const Value& node, Visit&& visit) {
    // A dictionary node must hold exactly one key. An object node ($class plus $fields), or any
    // node with an extra key, fails here.
    if (node.count() != 1) return false;
    if (const Value* members = node.find("$dict"); members && members->dictionary()) {
        for (const auto& [key, item] : *members->dictionary()) {
            if (!visit(std::string_view(key), item)) break;
        }
        return true;
    }
    const Value* list = node.find("$dictData");
    const Array* pairs = list ? list->array() : nullptr;
    if (!pairs || pairs->size() % 2 != 0) return false;
    for (std::size_t i = 0; i < pairs->size(); i += 2) {
        const Data* key = (*pairs)[i].data();
        if (!key) return false;
        // Strict less-than between consecutive keys enforces both order and uniqueness: keys "a",
        // "a" fail because "a" < "a" is false. The previous key is known to be data from the
        // previous pass.
        if (i > 0 && !(bytesAsText(*(*pairs)[i - 2].data()) < bytesAsText(*key))) return false;
    }
    // The whole list is validated before the first visit, so a malformed list visits nothing.
    for (std::size_t i = 0; i < pairs->size(); i += 2) {
        if (!visit(bytesAsText(*(*pairs)[i].data()), (*pairs)[i + 1])) break;
    }
    return true;
}

}  // namespace

void KeyedUnarchiver::fail(std::string text) {
    // The first error wins, so later failures caused by it do not replace the message that names
    // the real cause.
    if (error_) return;
    error_ = std::make_shared<Error>(std::string(KeyedArchiver::kErrorDomain),
                                     KeyedArchiver::kErrorCodeReadCorrupt,
                                     Dictionary{{std::string(kLocalizedDescriptionKey),
                                                 Value("The archive could not be read: " + text)}});
}

void KeyedUnarchiver::failWithError(ErrorPtr error) {
    if (!error_) error_ = std::move(error);
    // A null error with none recorded still marks the decoding failed, using a generic
    // corrupt-archive error.
    if (!error_) fail("a decoder refused its fields");
}

std::shared_ptr<Object> KeyedUnarchiver::unarchivedObjectOfClassFromTree(std::string_view className,
                                                                         const Value& tree,
                                                                         ErrorPtr* error) {
    KeyedUnarchiver unarchiver;
    std::shared_ptr<Object> root;
    if (const Value* node = rootNode(tree)) {
        try {
            // fields_ is empty here, so the root object starts at depth 0.
            root = unarchiver.objectFromNode(*node, className);
        } catch (const std::exception& e) {
            // A decoder's throw (allocation failure) must not escape into the caller.
            unarchiver.fail(std::string("decoding threw: ") + e.what());
        }
    } else {
        unarchiver.fail("not a keyed archive of this format");
    }
    if (unarchiver.failed() || !root) {
        // Guarantees that a null result always comes with an error for the caller.
        if (!unarchiver.failed()) unarchiver.fail("the root object could not be made");
        if (error) *error = unarchiver.error_;
        return nullptr;
    }
    return root;
}

std::shared_ptr<Object> KeyedUnarchiver::unarchivedObjectOfClass(std::string_view className,
                                                                 const Data& data,
                                                                 ErrorPtr* error) {
    // plist::read may fill in its own error. A generic one is made only when it gave none.
    auto tree = plist::read(data, error);
    if (!tree) {
        if (error && !*error) {
            KeyedUnarchiver unarchiver;
            unarchiver.fail("not a property list");
            *error = unarchiver.error_;
        }
        return nullptr;
    }
    return unarchivedObjectOfClassFromTree(className, *tree, error);
}

std::optional<Value> KeyedUnarchiver::unarchivedValue(const Data& data, ErrorPtr* error) {
    KeyedUnarchiver unarchiver;
    std::optional<Value> result;
    // Read errors are not passed on here; any read failure reports "not a keyed archive".
    auto tree = plist::read(data);
    if (const Value* node = tree ? rootNode(*tree) : nullptr) {
        // An object root fails inside valueFromNode: its two keys make forEachMember refuse it,
        // giving "an object stands where a value is expected".
        result = unarchiver.valueFromNode(*node, 0);
    } else {
        unarchiver.fail("not a keyed archive of this format");
    }
    if (unarchiver.failed()) {
        if (error) *error = unarchiver.error_;
        return std::nullopt;
    }
    return result;
}

const Value* KeyedUnarchiver::field(std::string_view key) {
    // Readers see only the fields of the innermost object, and nothing once the decoding has
    // failed.
    if (failed() || fields_.empty()) return nullptr;
    auto it = fields_.back()->find(key);
    return it == fields_.back()->end() ? nullptr : &it->second;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    return !fields_.empty() && fields_.back()->find(key) != fields_.back()->end();
}

std::optional<bool> KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
    const Value* value = field(key);
    if (!value) return std::nullopt;
    // After fail the value is still returned, but the whole decoding is already failed, so the
    // entry point discards whatever the factory builds.
    if (!value->isNumber()) fail("field \"" + std::string(key) + "\" is not a boolean");
    return value->boolValue();
}

std::optional<std::int64_t> KeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
    const Value* value = field(key);
    if (!value) return std::nullopt;
    if (!value->isNumber()) fail("field \"" + std::string(key) + "\" is not a number");
    return value->integerValue();
}

std::optional<std::int32_t> KeyedUnarchiver::decodeInt32ForKey(std::string_view key) {
    auto wide = decodeInt64ForKey(key);
    if (!wide) return std::nullopt;
    // For example, 3000000000 exceeds 2147483647, so it fails and reads as nothing.
    if (*wide < std::numeric_limits<std::int32_t>::min() ||
        *wide > std::numeric_limits<std::int32_t>::max()) {
        fail("field \"" + std::string(key) + "\" does not fit 32 bits");
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*wide);
}

std::optional<double> KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
    const Value* value = field(key);
    if (!value) return std::nullopt;
    if (!value->isNumber()) fail("field \"" + std::string(key) + "\" is not a number");
    return value->doubleValue();
}

std::optional<std::string> KeyedUnarchiver::decodeStringForKey(std::string_view key) {
    const Value* value = field(key);
    if (!value) return std::nullopt;
    if (!value->isString()) fail("field \"" + std::string(key) + "\" is not a string");
    return value->stringValue();
}

std::optional<Data> KeyedUnarchiver::decodeDataForKey(std::string_view key) {
    const Value* value = field(key);
    if (!value) return std::nullopt;
    // The kind is checked through the pointer, so nothing is copied until the field is known to be
    // data.
    if (!value->data()) {
        fail("field \"" + std::string(key) + "\" is not data");
        return std::nullopt;
    }
    return *value->data();
}

std::optional<Date> KeyedUnarchiver::decodeDateForKey(std::string_view key) {
    const Value* value = field(key);
    if (!value) return std::nullopt;
    if (!value->isDate()) fail("field \"" + std::string(key) + "\" is not a date");
    return value->dateValue();
}

std::optional<Value> KeyedUnarchiver::decodeValueForKey(std::string_view key) {
    const Value* value = field(key);
    if (!value) return std::nullopt;
    // Value depth starts at fields_.size(), so value nesting adds to object nesting toward
    // kMaxDepth. Inside the root object it starts at 1.
    auto result = valueFromNode(*value, fields_.size());
    if (failed()) return std::nullopt;
    return result;
}

std::shared_ptr<Object> KeyedUnarchiver::decodeObjectOfClass(std::string_view className,
                                                             std::string_view key) {
    const Value* node = field(key);
    if (!node) return nullptr;
    // objectFromNode enforces registration and class kind, and records the error itself.
    return objectFromNode(*node, className);
}

std::optional<std::vector<std::shared_ptr<Object>>> KeyedUnarchiver::decodeArrayOfObjectsOfClass(
    std::string_view className, std::string_view key) {
    const Value* node = field(key);
    if (!node) return std::nullopt;
    const Array* items = node->array();
    if (!items) {
        fail("field \"" + std::string(key) + "\" is not an array of objects");
        return std::nullopt;
    }
    std::vector<std::shared_ptr<Object>> objects;
    objects.reserve(items->size());
    for (const auto& item : *items) {
        auto object = objectFromNode(item, className);
        // One unusable element fails the whole array; objectFromNode has already recorded why.
        if (!object) return std::nullopt;
        objects.push_back(std::move(object));
    }
    return objects;
}

std::optional<std::map<std::string, std::shared_ptr<Object>>>
KeyedUnarchiver::decodeDictionaryOfObjectsOfClass(std::string_view className,
                                                  std::string_view key) {
    const Value* node = field(key);
    if (!node) return std::nullopt;
    // Only the "$dict" form with text keys is accepted here; a "$dictData" node fails as not a
    // dictionary of objects.
    const Value* members = node->count() == 1 ? node->find("$dict") : nullptr;
    if (!members || !members->dictionary()) {
        fail("field \"" + std::string(key) + "\" is not a dictionary of objects");
        return std::nullopt;
    }
    std::map<std::string, std::shared_ptr<Object>> objects;
    for (const auto& [name, item] : *members->dictionary()) {
        auto object = objectFromNode(item, className);
        if (!object) return std::nullopt;
        objects.emplace(name, std::move(object));
    }
    return objects;
}

std::shared_ptr<Object> KeyedUnarchiver::objectFromNode(const Value& node,
                                                        std::string_view className) {
    // Checking first means no factory runs after an error anywhere in the archive.
    if (failed()) return nullptr;
    const Value* nameValue = node.find("$class");
    const Value* fields = node.find("$fields");
    if (!nameValue || !nameValue->string() || !fields || !fields->dictionary() ||
        node.count() != 2) {
        fail("an object node is malformed");
        return nullptr;
    }
    const std::string& name = *nameValue->string();
    // fields_.size() counts the objects currently being decoded. The root sees 0, and a child of
    // the root sees 1.
    if (fields_.size() >= KeyedArchiver::kMaxDepth) {
        fail("objects are nested deeper than " + std::to_string(KeyedArchiver::kMaxDepth));
        return nullptr;
    }
    auto& registry = ClassRegistry::shared();
    auto info = registry.find(name);
    if (!info || !info->initWithCoder) {
        fail("class " + name + " is not registered for decoding");
        return nullptr;
    }
    // The archived class must be the requested class or a subclass of it according to the
    // registry, so an archive cannot substitute an unrelated registered class.
    if (!registry.isKindOf(name, className)) {
        fail("class " + name + " is not a kind of " + std::string(className));
        return nullptr;
    }
    fields_.push_back(fields->dictionary());
    auto object = info->initWithCoder(*this);
    // Popping restores the parent's fields, so the parent's later reads find its own keys again.
    fields_.pop_back();
    // A factory may still return an object after a nested failure; that object is dropped.
    if (failed()) return nullptr;
    if (!object) {
        fail("class " + name + " refused its fields");
        return nullptr;
    }
    return object;
}

std::optional<Value> KeyedUnarchiver::valueFromNode(const Value& node, std::size_t depth) {
    if (failed()) return std::nullopt;
    // Counts arrays and dictionaries alike, so a deep archive fails instead of recursing without
    // bound.
    if (depth >= KeyedArchiver::kMaxDepth) {
        fail("values are nested deeper than " + std::to_string(KeyedArchiver::kMaxDepth));
        return std::nullopt;
    }
    if (const Array* items = node.array()) {
        Array values;
        values.reserve(items->size());
        for (const auto& item : *items) {
            auto value = valueFromNode(item, depth + 1);
            if (!value) return std::nullopt;
            values.push_back(std::move(*value));
        }
        return Value(std::move(values));
    }
    if (node.dictionary()) {
        // A dictionary with the single key "$null" stands for the null value.
        if (node.count() == 1 && node.find("$null")) return Value();
        Dictionary values;
        const bool dictionary = forEachMember(node, [&](std::string_view key, const Value& item) {
            auto value = valueFromNode(item, depth + 1);
            if (!value) return false;
            values.emplace(key, std::move(*value));
            return true;
        });
        // Reaching this point means the node was neither dictionary form. A child failure inside a
        // "$dict" still returns true, so the failed() check below catches it.
        if (!dictionary) {
            fail(isObjectNode(node) ? "an object stands where a value is expected"
                                    : "a dictionary node is malformed");
        }
        if (failed()) return std::nullopt;
        return Value(std::move(values));
    }
    // Scalars (strings, numbers, data, dates) are returned as they stand.
    return node;
}

}  // namespace pf
