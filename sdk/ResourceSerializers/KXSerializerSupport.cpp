/*
 * Builds the parse errors that serializers report, reads typed members out of JSON dictionaries,
 * and holds the one piece of shared state: the light serializer provider. Every error factory
 * stamps the same domain and parse-error code and puts the message under the localized-description
 * key. The factories differ only in whether they attach a resource id, a parse value text or
 * sub-errors. The member readers return nothing when a key is absent. The provider sits behind a
 * mutex and is always read by copying it.
 */
#include "sdk/ResourceSerializers/KXSerializerSupport.h"

#include <mutex>
#include <utility>

#include "platform/Json.h"
#include "sdk/ResourceSerializers/KXLightSerializer1.h"
#include "sdk/model/KXError.h"

namespace kx_serializer {

namespace {

// This one code is shared by every factory below, so the error shapes differ only in the extra
// fields they attach.
constexpr std::int64_t kParseErrorCode = static_cast<std::int64_t>(KXErrorCode::ParseError);

pf::Dictionary userInfo(std::string_view message) {
    pf::Dictionary info;
    info.emplace(std::string(pf::kLocalizedDescriptionKey), pf::Value(message));
    return info;
}

}  // namespace

std::shared_ptr<KXParseError> parseError(std::string_view message) {
    return KXParseError::errorWithDomain(std::string(KXErrorDomain), kParseErrorCode,
                                         userInfo(message));
}

std::shared_ptr<KXParseError> parseErrorWithResourceID(const std::string& resourceID,
                                                       std::string_view message) {
    return KXParseError::errorWithDomainCodeResourceIDUserInfo(
        std::string(KXErrorDomain), kParseErrorCode, resourceID, userInfo(message));
}

std::shared_ptr<KXParseError> parseErrorWithResourceIDAndValue(
    std::optional<std::string> resourceID, const pf::Value& item, std::string_view message) {
    return KXParseError::errorWithDomainCodeResourceIDParseValueUserInfo(
        std::string(KXErrorDomain), kParseErrorCode, std::move(resourceID), jsonText(item),
        userInfo(message));
}

std::shared_ptr<KXParseError> parseErrorWithResourceIDAndText(std::optional<std::string> resourceID,
                                                              std::optional<std::string> text,
                                                              std::string_view message) {
    return KXParseError::errorWithDomainCodeResourceIDParseValueUserInfo(
        std::string(KXErrorDomain), kParseErrorCode, std::move(resourceID), std::move(text),
        userInfo(message));
}

std::shared_ptr<KXParseError> parseErrorWithValue(const pf::Value& item, std::string_view message) {
    return KXParseError::errorWithDomainCodeParseValueUserInfo(
        std::string(KXErrorDomain), kParseErrorCode, jsonText(item), userInfo(message));
}

std::shared_ptr<KXParseError> aggregateParseError(std::vector<pf::ErrorPtr> subErrors,
                                                  std::string_view message) {
    return KXParseError::errorWithDomainCodeSubErrorsUserInfo(
        std::string(KXErrorDomain), kParseErrorCode, std::move(subErrors), userInfo(message));
}

std::optional<std::string> jsonText(const pf::Value& value) {
    return pf::json::write(value, {.prettyPrinted = true});
}

void store(KXParseErrorSlot slot, std::shared_ptr<KXParseError> error) {
    // A null slot means the caller wants no error, so the error is dropped. Otherwise it
    // overwrites whatever the slot held.
    if (slot) *slot = std::move(error);
}

const pf::Value* member(const pf::Dictionary& dictionary, std::string_view key) {
    return pf::lookup(dictionary, key);
}

// Walks the dictionary and the keys together, like a merge. A dictionary key below the wanted key
// is skipped, a wanted key below the dictionary key is absent, and equal keys match. Example:
// dictionary keys lat, long, name and wanted keys long, radius. lat is skipped, long fills
// found[0], name is skipped, the dictionary ends, and the loop below sets found[1] to null.
// Unsorted keys fail quietly: with radius, long both come out null. found must be at least as long
// as keys.
void members(const pf::Dictionary& dictionary, std::span<const std::string_view> keys,
             std::span<const pf::Value*> found) {
    std::size_t i = 0;
    for (auto it = dictionary.begin(); it != dictionary.end() && i < keys.size();) {
        const int order = std::string_view(it->first).compare(keys[i]);
        if (order < 0) {
            ++it;
        } else if (order > 0) {
            found[i++] = nullptr;
        } else {
            found[i++] = &it->second;
            ++it;
        }
    }
    // Covers the keys left once the dictionary runs out, which is all of them when the dictionary
    // is empty.
    for (; i < keys.size(); ++i) found[i] = nullptr;
}

std::optional<std::string> stringOf(const pf::Value* value) {
    return value ? value->stringValue() : std::nullopt;
}

std::optional<KXNumber> numberOf(const pf::Value* value) {
    return value ? KXNumber::fromValue(*value) : std::nullopt;
}

std::optional<std::string> stringMember(const pf::Dictionary& dictionary, std::string_view key) {
    return stringOf(member(dictionary, key));
}

std::optional<KXNumber> numberMember(const pf::Dictionary& dictionary, std::string_view key) {
    return numberOf(member(dictionary, key));
}

std::optional<pf::Array> arrayMember(const pf::Dictionary& dictionary, std::string_view key) {
    const pf::Value* value = member(dictionary, key);
    // Only an actual array counts. It is returned by value, so the caller holds its own copy.
    if (!value || !value->array()) return std::nullopt;
    return *value->array();
}

namespace {

std::mutex providerMutex;
LightSerializerProvider provider;  // guarded by providerMutex

}  // namespace

void setLightSerializerProvider(LightSerializerProvider newProvider) {
    std::lock_guard lock(providerMutex);
    provider = std::move(newProvider);
}

// Copies the provider under the lock and calls it only after releasing the lock. A provider that
// itself calls setLightSerializerProvider therefore cannot deadlock on the non-recursive mutex.
// With no provider, or one that returns null, a new KXLightSerializer1 is made on each call.
std::shared_ptr<KXLightSerializer> currentLightSerializer() {
    LightSerializerProvider current;
    {
        std::lock_guard lock(providerMutex);
        current = provider;
    }
    if (current) {
        if (auto selected = current()) return selected;
    }
    return std::make_shared<KXLightSerializer1>();
}

void parseNewFoundList(const pf::Value& json, const NewFoundCompletion& completionHandler,
                       std::string_view notDictionaryMessage) {
    const pf::Dictionary* object = json.dictionary();
    if (!object) {
        if (completionHandler) {
            completionHandler(std::nullopt, std::nullopt, parseError(notDictionaryMessage));
        }
        return;
    }
    std::optional<pf::Value> lastScan;
    pf::Dictionary found;
    for (const auto& [key, value] : *object) {
        if (key == "lastscan") {
            lastScan = value;
            continue;
        }
        const pf::Dictionary* entry = value.dictionary();
        // Entries that are not objects, or whose name is not text, are left out. For {"1":
        // {"name": "A"}, "2": 5, "lastscan": "x"}, found maps only 1 to A, and lastScan is "x".
        if (!entry) continue;
        if (std::optional<std::string> name = stringMember(*entry, "name"))
            found.emplace(key, *name);
    }
    // A null completion turns this into a no-op. The error is null on this path even when entries
    // were skipped.
    if (completionHandler) completionHandler(std::move(found), std::move(lastScan), nullptr);
}

}  // namespace kx_serializer
