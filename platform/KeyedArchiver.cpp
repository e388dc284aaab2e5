#include "platform/KeyedArchiver.h"

#include "platform/PropertyList.h"

namespace pf {

namespace {

Value archiveEnvelope(Value rootNode) {
    return Value(Dictionary{
        {"$archiver", Value(KeyedArchiver::kArchiverName)},
        {"$version", Value(KeyedArchiver::kVersion)},
        {"$top", Value(Dictionary{{"root", std::move(rootNode)}})},
    });
}

std::optional<Data> serialise(const std::optional<Value>& tree, ErrorPtr* error) {
    if (!tree) return std::nullopt;
    return plist::write(*tree, plist::Format::Binary, error);
}

}  // namespace

std::optional<Value> KeyedArchiver::archivedTreeWithRootObject(
    const std::shared_ptr<const Object>& root, ErrorPtr* error) {
    KeyedArchiver archiver;
    std::optional<Value> node;
    if (!root) {
        archiver.fail("the root object is null");
    } else {
        try {
            node = archiver.objectNode(root.get());
        } catch (const std::exception& e) {
            // An encoder's throw (allocation failure) must not leave the archiving half done.
            archiver.fail(std::string("encoding threw: ") + e.what());
        }
    }
    if (archiver.failed() || !node) {
        if (error) *error = archiver.error_;
        return std::nullopt;
    }
    return archiveEnvelope(std::move(*node));
}

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(
    const std::shared_ptr<const Object>& root, ErrorPtr* error) {
    return serialise(archivedTreeWithRootObject(root, error), error);
}

std::optional<Data> KeyedArchiver::archivedDataWithRootValue(const Value& root, ErrorPtr* error) {
    KeyedArchiver archiver;
    auto node = archiver.valueNode(root, 0);
    if (archiver.failed() || !node) {
        if (error) *error = archiver.error_;
        return std::nullopt;
    }
    return serialise(archiveEnvelope(std::move(*node)), error);
}

void KeyedArchiver::fail(std::string text) {
    if (error_) return;  // the first failure tells the story
    error_ = std::make_shared<Error>(
        std::string(kErrorDomain), kErrorCodeInvalidValue,
        Dictionary{{std::string(kLocalizedDescriptionKey), Value("Cannot archive: " + text)}});
}

void KeyedArchiver::failWithError(ErrorPtr error) {
    if (!error_) error_ = error ? std::move(error) : nullptr;
    if (!error_) fail("the encoder refused");
}

void KeyedArchiver::put(std::string_view key, Value node) {
    if (failed()) return;
    if (fields_.empty()) {
        fail("a field was written outside encodeWithCoder");
        return;
    }
    fields_.back()[std::string(key)] = std::move(node);
}

void KeyedArchiver::encodeValue(const Value& value, std::string_view key) {
    if (failed()) return;
    if (auto node = valueNode(value, fields_.size())) put(key, std::move(*node));
}

void KeyedArchiver::encodeObject(const std::shared_ptr<const Object>& object,
                                 std::string_view key) {
    if (failed() || !object) return;
    if (auto node = objectNode(object.get())) put(key, std::move(*node));
}

void KeyedArchiver::encodeObjectArray(const std::vector<std::shared_ptr<const Object>>& objects,
                                      std::string_view key) {
    if (failed()) return;
    Array nodes;
    nodes.reserve(objects.size());
    for (const auto& object : objects) {
        if (!object) {
            fail("an array under \"" + std::string(key) + "\" holds a null object");
            return;
        }
        auto node = objectNode(object.get());
        if (!node) return;
        nodes.push_back(std::move(*node));
    }
    put(key, Value(std::move(nodes)));
}

void KeyedArchiver::encodeObjectDictionary(
    const std::map<std::string, std::shared_ptr<const Object>>& objects, std::string_view key) {
    if (failed()) return;
    Dictionary nodes;
    for (const auto& [name, object] : objects) {
        if (!object) {
            fail("a dictionary under \"" + std::string(key) + "\" holds a null object");
            return;
        }
        auto node = objectNode(object.get());
        if (!node) return;
        nodes.emplace(name, std::move(*node));
    }
    put(key, Value(Dictionary{{"$dict", Value(std::move(nodes))}}));
}

std::optional<Value> KeyedArchiver::objectNode(const Object* object) {
    if (failed()) return std::nullopt;
    const auto* coding = dynamic_cast<const Coding*>(object);
    std::string className = object->className();
    if (!coding) {
        fail("class " + className + " does not adopt keyed coding");
        return std::nullopt;
    }
    if (fields_.size() >= kMaxDepth) {
        fail("the object graph is deeper than " + std::to_string(kMaxDepth));
        return std::nullopt;
    }
    if (!encoding_.insert(object).second) {
        fail("the object graph has a cycle through class " + className);
        return std::nullopt;
    }
    fields_.emplace_back();
    coding->encodeWithCoder(*this);
    Dictionary fields = std::move(fields_.back());
    fields_.pop_back();
    encoding_.erase(object);
    if (failed()) return std::nullopt;
    return Value(
        Dictionary{{"$class", Value(std::move(className))}, {"$fields", Value(std::move(fields))}});
}

std::optional<Value> KeyedArchiver::valueNode(const Value& value, std::size_t depth) {
    if (depth >= kMaxDepth) {
        fail("a value is nested deeper than " + std::to_string(kMaxDepth));
        return std::nullopt;
    }
    switch (value.kind()) {
        case Value::Kind::Null:
            return Value(Dictionary{{"$null", Value(true)}});
        case Value::Kind::Array: {
            Array nodes;
            nodes.reserve(value.count());
            for (const auto& item : *value.array()) {
                auto node = valueNode(item, depth + 1);
                if (!node) return std::nullopt;
                nodes.push_back(std::move(*node));
            }
            return Value(std::move(nodes));
        }
        case Value::Kind::Dictionary: {
            Dictionary nodes;
            for (const auto& [key, item] : *value.dictionary()) {
                auto node = valueNode(item, depth + 1);
                if (!node) return std::nullopt;
                nodes.emplace(key, std::move(*node));
            }
            return Value(Dictionary{{"$dict", Value(std::move(nodes))}});
        }
        default:
            return value;
    }
}

}  // namespace pf
