#pragma once

// Helpers shared by every serializer: the four shapes of parse error, the id-keyed
// list parse, and typed reads of optional JSON members that skip a value of the
// wrong JSON type instead of failing on it. Stateless; any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"
#include "sdk/model/KXNumber.h"
#include "sdk/model/KXParseError.h"

namespace kx_serializer {

// Shape 1: the reply as a whole has the wrong JSON type.
std::shared_ptr<KXParseError> wholeReplyError(std::string_view message);
// Shape 2: one item has the wrong JSON type.
std::shared_ptr<KXParseError> itemTypeError(const std::string& resourceID,
                                            std::string_view message);
// Shape 3: one item lacks a required key; the parse value is the item's JSON text.
std::shared_ptr<KXParseError> missingKeyError(const std::string& resourceID,
                                              const pf::Dictionary& item, std::string_view message);
// Shape 4: some items of a list failed.
std::shared_ptr<KXParseError> aggregateError(std::vector<pf::ErrorPtr> subErrors,
                                             std::string_view message);

// Stores the error in the slot when the caller gave one.
inline void report(KXParseErrorSlot slot, std::shared_ptr<KXParseError> error) {
    if (slot) *slot = std::move(error);
}

// The id-keyed list parse: nothing plus a shape-1 error when the value is no dictionary;
// otherwise every item that parsed (in key order) and, when some failed, one shape-4 error
// whose sub-errors carry the failed items' keys as resource ids. parseItem has the form
// std::shared_ptr<T>(const pf::Value& item, const std::string& id, KXParseErrorSlot slot).
template <typename T, typename ParseItem>
std::optional<std::vector<std::shared_ptr<T>>> parseIdKeyedList(const pf::Value& json,
                                                                std::string_view notDictionary,
                                                                std::string_view someFailed,
                                                                KXParseErrorSlot error,
                                                                ParseItem&& parseItem) {
    const pf::Dictionary* items = json.dictionary();
    if (!items) {
        report(error, wholeReplyError(notDictionary));
        return std::nullopt;
    }
    std::vector<std::shared_ptr<T>> result;
    result.reserve(items->size());
    std::vector<pf::ErrorPtr> errors;
    for (const auto& [id, item] : *items) {
        std::shared_ptr<KXParseError> itemError;
        if (auto parsed = parseItem(item, id, &itemError)) result.push_back(std::move(parsed));
        if (itemError) {
            itemError->setResourceID(id);
            errors.push_back(std::move(itemError));
        }
    }
    if (!errors.empty()) report(error, aggregateError(std::move(errors), someFailed));
    return result;
}

// Typed reads of a member: nothing when the member is missing or of another JSON type.
const std::string* stringMember(const pf::Dictionary& object, std::string_view key);
std::optional<KXNumber> numberMember(const pf::Dictionary& object, std::string_view key);

}  // namespace kx_serializer
