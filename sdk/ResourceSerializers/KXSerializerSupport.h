#pragma once

// Helpers shared by every serializer: parse errors in their four shapes, the parse value
// text of a JSON item, typed reads of reply members that survive any JSON type, and the
// id-keyed list parse. Pure functions; any thread.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/ResourceSerializers/KXSerializer.h"
#include "sdk/model/KXNumber.h"
#include "sdk/model/KXParseError.h"

namespace kx_serializer {

// Shape 1: the reply as a whole has the wrong type.
std::shared_ptr<KXParseError> parseError(std::string_view message);
// Shape 2: one item has the wrong type.
std::shared_ptr<KXParseError> parseErrorWithResourceID(const std::string& resourceID,
                                                       std::string_view message);
// Shape 3: one item lacks a required key; the item's JSON text is the parse value.
std::shared_ptr<KXParseError> parseErrorWithResourceIDAndValue(
    std::optional<std::string> resourceID, const pf::Value& item, std::string_view message);
// Shape 3 with a parse value that is already text (a time text, say).
std::shared_ptr<KXParseError> parseErrorWithResourceIDAndText(std::optional<std::string> resourceID,
                                                              std::optional<std::string> text,
                                                              std::string_view message);
// A missing key reported with the value and no resource id.
std::shared_ptr<KXParseError> parseErrorWithValue(const pf::Value& item, std::string_view message);
// Shape 4: some items of a list failed.
std::shared_ptr<KXParseError> aggregateParseError(std::vector<pf::ErrorPtr> subErrors,
                                                  std::string_view message);

// The JSON text of a value as a parse value (pretty-printed, slashes unescaped); nothing for
// values JSON cannot carry.
std::optional<std::string> jsonText(const pf::Value& value);

// Stores the error in the caller's slot when there is one.
void store(KXParseErrorSlot slot, std::shared_ptr<KXParseError> error);

// Typed reads of a dictionary member: nothing when the key is missing or the member has
// another JSON type.
std::optional<std::string> stringMember(const pf::Dictionary& dictionary, std::string_view key);
// The same reads of a member already found (null: nothing).
std::optional<std::string> stringOf(const pf::Value* value);
std::optional<KXNumber> numberOf(const pf::Value* value);
std::optional<KXNumber> numberMember(const pf::Dictionary& dictionary, std::string_view key);
std::optional<pf::Array> arrayMember(const pf::Dictionary& dictionary, std::string_view key);
const pf::Value* member(const pf::Dictionary& dictionary, std::string_view key);
// Several members in one ordered pass over the dictionary, cheaper than a lookup each when a
// parse reads most of an object: found[i] is the member under keys[i], or null. The keys must
// be sorted byte-wise, as the dictionary's are.
void members(const pf::Dictionary& dictionary, std::span<const std::string_view> keys,
             std::span<const pf::Value*> found);

// The light serializer of the selected bridge version, for the light states that schedule
// commands embed. The version manager installs the provider; until it does (tests, tools),
// the provider answers the first light serializer version.
using LightSerializerProvider = std::function<std::shared_ptr<KXLightSerializer>()>;
void setLightSerializerProvider(LightSerializerProvider provider);
std::shared_ptr<KXLightSerializer> currentLightSerializer();

// The new-found lights or sensors reply: the "lastscan" value as it is, and each other key
// whose object has a text "name" mapped to that name (entries that are no object are
// skipped). Calls the completion exactly once before returning; with nothing and a shape-1
// error when the value is no dictionary.
using NewFoundCompletion = std::function<void(
    std::optional<pf::Dictionary>, std::optional<pf::Value>, std::shared_ptr<KXParseError>)>;
void parseNewFoundList(const pf::Value& json, const NewFoundCompletion& completionHandler,
                       std::string_view notDictionaryMessage);

// The common id-keyed list parse: every item that parsed, in the dictionary's key order, and
// one aggregate error over the items that failed (each given its key as resource id). Nothing
// and a shape-1 error when the value is no dictionary.
template <typename T>
std::optional<std::vector<std::shared_ptr<T>>> parseIdKeyedList(
    const pf::Value& json, KXParseErrorSlot error,
    const std::function<std::shared_ptr<T>(const pf::Value&, const std::string&, KXParseErrorSlot)>&
        parseItem,
    std::string_view notDictionaryMessage, std::string_view aggregateMessage) {
    const pf::Dictionary* items = json.dictionary();
    if (!items) {
        store(error, parseError(notDictionaryMessage));
        return std::nullopt;
    }
    std::vector<std::shared_ptr<T>> result;
    result.reserve(items->size());
    std::vector<pf::ErrorPtr> errors;
    for (const auto& [key, value] : *items) {
        std::shared_ptr<KXParseError> itemError;
        if (auto item = parseItem(value, key, &itemError)) result.push_back(std::move(item));
        if (itemError) {
            itemError->setResourceID(key);
            errors.push_back(std::move(itemError));
        }
    }
    if (!errors.empty()) store(error, aggregateParseError(std::move(errors), aggregateMessage));
    return result;
}

}  // namespace kx_serializer
