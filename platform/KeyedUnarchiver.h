#pragma once

// Reads a keyed archive written by pf::KeyedArchiver. Decoding creates only
// classes registered in pf::ClassRegistry with an initWithCoder factory, and
// only of the class kind the caller asks for; a corrupt, truncated or foreign
// archive, an unknown class or a field of the wrong kind makes the whole
// decoding yield nothing (never a crash). One unarchiver per call, one thread.
//
// Example:
//   auto cache = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXBridgeResourcesCache>(
//       "KXBridgeResourcesCache", data);

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Date.h"
#include "platform/Error.h"
#include "platform/Object.h"
#include "platform/Value.h"

namespace pf {

class KeyedUnarchiver {
public:
    // The root object, when the archive is sound and its root's class is registered and is
    // className or a subclass of it; null (and the error) otherwise.
    [[nodiscard]] static std::shared_ptr<Object> unarchivedObjectOfClass(std::string_view className,
                                                                         const Data& data,
                                                                         ErrorPtr* error = nullptr);
    template <typename T>
    [[nodiscard]] static std::shared_ptr<T> unarchivedObjectOfClass(std::string_view className,
                                                                    const Data& data,
                                                                    ErrorPtr* error = nullptr) {
        return std::dynamic_pointer_cast<T>(unarchivedObjectOfClass(className, data, error));
    }
    // The same for an archive tree that is already read (tests).
    [[nodiscard]] static std::shared_ptr<Object> unarchivedObjectOfClassFromTree(
        std::string_view className, const Value& tree, ErrorPtr* error = nullptr);
    // The root of an archive of a plain value (archivedDataWithRootValue); nothing when the
    // archive is not sound or its root is an object.
    [[nodiscard]] static std::optional<Value> unarchivedValue(const Data& data,
                                                              ErrorPtr* error = nullptr);

    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    // Field readers for initWithCoder factories. A missing key reads as nothing (no
    // failure); a field of another kind fails the whole decoding and reads as nothing.
    bool containsValueForKey(std::string_view key) const;
    std::optional<bool> decodeBoolForKey(std::string_view key);  // any number
    std::optional<std::int64_t> decodeInt64ForKey(std::string_view key);
    std::optional<std::int32_t> decodeInt32ForKey(std::string_view key);  // out of range fails
    std::optional<double> decodeDoubleForKey(std::string_view key);
    std::optional<std::string> decodeStringForKey(std::string_view key);
    std::optional<Data> decodeDataForKey(std::string_view key);
    std::optional<Date> decodeDateForKey(std::string_view key);
    // Any value written with encodeValue (or by a typed writer); not an object.
    std::optional<Value> decodeValueForKey(std::string_view key);

    // A nested object of class className or a subclass; null when absent.
    std::shared_ptr<Object> decodeObjectOfClass(std::string_view className, std::string_view key);
    template <typename T>
    std::shared_ptr<T> decodeObjectOfClass(std::string_view className, std::string_view key) {
        return checked<T>(decodeObjectOfClass(className, key));
    }
    std::optional<std::vector<std::shared_ptr<Object>>> decodeArrayOfObjectsOfClass(
        std::string_view className, std::string_view key);
    template <typename T>
    std::optional<std::vector<std::shared_ptr<T>>> decodeArrayOfObjectsOfClass(
        std::string_view className, std::string_view key) {
        auto objects = decodeArrayOfObjectsOfClass(className, key);
        if (!objects) return std::nullopt;
        std::vector<std::shared_ptr<T>> result;
        for (auto& object : *objects) {
            auto typed = checked<T>(std::move(object));
            if (!typed) return std::nullopt;
            result.push_back(std::move(typed));
        }
        return result;
    }
    std::optional<std::map<std::string, std::shared_ptr<Object>>> decodeDictionaryOfObjectsOfClass(
        std::string_view className, std::string_view key);
    template <typename T>
    std::optional<std::map<std::string, std::shared_ptr<T>>> decodeDictionaryOfObjectsOfClass(
        std::string_view className, std::string_view key) {
        auto objects = decodeDictionaryOfObjectsOfClass(className, key);
        if (!objects) return std::nullopt;
        std::map<std::string, std::shared_ptr<T>> result;
        for (auto& [name, object] : *objects) {
            auto typed = checked<T>(std::move(object));
            if (!typed) return std::nullopt;
            result.emplace(name, std::move(typed));
        }
        return result;
    }

    // Makes the whole decoding fail (an initWithCoder that finds its fields unusable).
    void failWithError(ErrorPtr error);
    bool failed() const { return error_ != nullptr; }

private:
    KeyedUnarchiver() = default;

    template <typename T>
    std::shared_ptr<T> checked(std::shared_ptr<Object> object) {
        if (!object) return nullptr;
        auto typed = std::dynamic_pointer_cast<T>(std::move(object));
        if (!typed) fail("an object is not of the C++ type asked for");
        return typed;
    }

    const Value* field(std::string_view key);
    std::shared_ptr<Object> objectFromNode(const Value& node, std::string_view className);
    std::optional<Value> valueFromNode(const Value& node, std::size_t depth);
    void fail(std::string text);

    std::vector<const Dictionary*> fields_;  // fields of the objects being decoded
    ErrorPtr error_;
};

}  // namespace pf
