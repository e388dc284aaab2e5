/*
 * Turns one object of the service's JSON list into a build, compares builds, formats their display
 * texts and keyed-archives whole lists. Parsing and archiving both keep absence: a missing or
 * mistyped value leaves its field empty, and only present fields are encoded, so a round trip
 * restores the same empty fields. Lists are archived under a private root object that holds them
 * under one key. registerClass enters both class names in the shared registry once, and the
 * archive functions call it themselves before working.
 */
#include "reporting/update/RPTAppVersionMetaInfo.h"

#include <mutex>

#include "platform/ClassRegistry.h"
#include "platform/DateFormatter.h"
#include "platform/Format.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "reporting/base/RPTHelper.h"

namespace {

// Key of the list inside the root object; the encoder and the decoder must use the same one.
constexpr const char* kListKey = "root";

// Returns whatever stringValue gives for the value, or nothing when the key is absent; the tests
// show a number given as the title ending up missing.
std::optional<std::string> stringOf(const pf::Value& dict, std::string_view key) {
    const pf::Value* value = dict.find(key);
    return value ? value->stringValue() : std::nullopt;
}

// A number of the answer; other kinds count as missing.
std::optional<double> numberOf(const pf::Value& dict, std::string_view key) {
    const pf::Value* value = dict.find(key);
    return value && value->isNumber() ? value->doubleValue() : std::nullopt;
}

// Two missing values count as unequal, which is why a field absent on both builds makes them
// differ.
template <typename T>
bool bothEqual(const std::optional<T>& a, const std::optional<T>& b) {
    return a && b && *a == *b;
}

// The root of an archived list.
class RPTAppVersionArchive : public pf::Object, public pf::Coding {
public:
    explicit RPTAppVersionArchive(RPTAppVersionList list) : list(std::move(list)) {}
    std::string className() const override { return "RPTAppVersionArchive"; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override {
        coder.encodeArrayOfObjects(list, kListKey);
    }
    RPTAppVersionList list;
};

}  // namespace

std::shared_ptr<RPTAppVersionMetaInfo> RPTAppVersionMetaInfo::appVersionMetaInfoFromDict(
    const pf::Value& dict) {
    // An empty build, not null, comes back for any non-object input, so callers get a pointer
    // either way.
    auto info = std::make_shared<RPTAppVersionMetaInfo>();
    if (!dict.isDictionary()) return info;
    info->name = stringOf(dict, "title");
    info->version = stringOf(dict, "version");
    info->shortVersion = stringOf(dict, "shortversion");
    info->minOSVersion = stringOf(dict, "minimum_os_version");
    // A missing or non-number timestamp becomes 0, which leaves the date empty.
    info->setDateWithTimestamp(numberOf(dict, "timestamp").value_or(0));
    info->size = numberOf(dict, "appsize");
    info->notes = stringOf(dict, "notes");
    if (const pf::Value* mandatory = dict.find("mandatory"); mandatory && mandatory->isNumber()) {
        info->mandatory = mandatory->boolValue();
    }
    if (const pf::Value* id = dict.find("id"); id && id->isNumber())
        info->versionID = id->integerValue();
    if (const pf::Value* uuids = dict.find("uuids"); uuids && uuids->isDictionary()) {
        std::map<std::string, std::string> texts;
        // Non-text values are dropped, so {"arm64": "abc", "armv7": 7} keeps only arm64. A "uuids"
        // value that is no object leaves the field missing rather than empty.
        for (const auto& [key, value] : *uuids->dictionary()) {
            if (const std::string* text = value.string()) texts.emplace(key, *text);
        }
        info->uuids = std::move(texts);
    }
    return info;
}

bool RPTAppVersionMetaInfo::isEqualToAppVersionMetaInfo(const RPTAppVersionMetaInfo& other) const {
    // Identity is checked first so that a build equals itself even with missing fields, which
    // bothEqual alone would reject.
    if (this == &other) return true;
    return bothEqual(name, other.name) && bothEqual(version, other.version) &&
           bothEqual(shortVersion, other.shortVersion) &&
           bothEqual(minOSVersion, other.minOSVersion) && bothEqual(notes, other.notes) &&
           bothEqual(date, other.date) && bothEqual(size, other.size) &&
           bothEqual(mandatory, other.mandatory) && bothEqual(uuids, other.uuids);
}

std::string RPTAppVersionMetaInfo::nameAndVersionString() const {
    return pf::format("%@ %@", name.value_or(""), versionString());
}

std::string RPTAppVersionMetaInfo::versionString() const {
    const std::string shortPart = shortVersion.value_or("");
    // With short "1.2" and build "42" the result ends "1.2 (42)". With an empty or missing short
    // version it is "<UpdateVersion> 42", the space coming from the format below.
    const std::string buildPart =
        shortPart.empty() ? version.value_or("") : pf::format(" (%@)", version.value_or(""));
    return pf::format("%@ %@%@", RPTReporterLocalizedString("UpdateVersion"), shortPart, buildPart);
}

std::string RPTAppVersionMetaInfo::dateString() const {
    if (!date) return "";
    // The formatter is built once, on first use, and shared by all later calls.
    static const pf::DateFormatter formatter(
        pf::DateFormatterOptions{.dateStyle = pf::DateFormatterStyle::Medium});
    return formatter.stringFromDate(*date);
}

std::string RPTAppVersionMetaInfo::sizeInMB() const {
    // Converts bytes to mebibytes with one decimal: 1572864 / 1048576 = 1.5 gives "1.5 MB". A
    // missing, zero or negative size gives "0 MB".
    if (size && *size > 0) return pf::format("%.1f MB", *size / (1024.0 * 1024.0));
    return "0 MB";
}

void RPTAppVersionMetaInfo::setDateWithTimestamp(double timestamp) {
    // 0 is the "no date" marker, so a timestamp of exactly 0 cannot be stored as a date.
    if (timestamp == 0) {
        date.reset();
    } else {
        date = pf::Date::fromUnixTime(timestamp);
    }
}

bool RPTAppVersionMetaInfo::isValid() const {
    return name && !name->empty() && version && !version->empty() && date;
}

bool RPTAppVersionMetaInfo::hasUUID(const std::optional<std::string>& uuid) const {
    // Only the values are searched, not the keys, one at a time; a missing argument or a missing
    // map gives false.
    if (!uuid || !uuids) return false;
    for (const auto& [key, value] : *uuids) {
        if (value == *uuid) return true;
    }
    return false;
}

void RPTAppVersionMetaInfo::encodeWithCoder(pf::KeyedArchiver& coder) const {
    // Absent fields are left out of the archive, so the decoder finds nothing for them and each
    // such field stays missing after a round trip.
    if (name) coder.encodeString(*name, "name");
    if (version) coder.encodeString(*version, "version");
    if (shortVersion) coder.encodeString(*shortVersion, "shortVersion");
    if (minOSVersion) coder.encodeString(*minOSVersion, "minOSVersion");
    if (notes) coder.encodeString(*notes, "notes");
    if (date) coder.encodeDate(*date, "date");
    if (size) coder.encodeDouble(*size, "size");
    if (mandatory) coder.encodeBool(*mandatory, "mandatory");
    if (versionID) coder.encodeInt64(*versionID, "versionID");
    if (uuids) {
        pf::Dictionary dict;
        for (const auto& [key, value] : *uuids) dict.emplace(key, value);
        coder.encodeValue(pf::Value(std::move(dict)), "uuids");
    }
}

void RPTAppVersionMetaInfo::registerClass() {
    static std::once_flag once;
    // call_once keeps repeated calls from the archive functions from registering the names twice.
    std::call_once(once, [] {
        pf::ClassRegistry::shared().registerClass(
            {.name = "RPTAppVersionArchive",
             .initWithCoder = [](pf::KeyedUnarchiver& coder) -> std::shared_ptr<pf::Object> {
                 // A missing or mistyped list under the root key makes the root decode fail, which
                 // listFromArchive reports as nothing.
                 auto list = coder.decodeArrayOfObjectsOfClass<RPTAppVersionMetaInfo>(
                     "RPTAppVersionMetaInfo", kListKey);
                 if (!list) return nullptr;
                 return std::make_shared<RPTAppVersionArchive>(
                     RPTAppVersionList(list->begin(), list->end()));
             }});
        pf::ClassRegistry::shared().registerClass(
            {.name = "RPTAppVersionMetaInfo",
             .initWithCoder = [](pf::KeyedUnarchiver& coder) -> std::shared_ptr<pf::Object> {
                 auto info = std::make_shared<RPTAppVersionMetaInfo>();
                 info->name = coder.decodeStringForKey("name");
                 info->version = coder.decodeStringForKey("version");
                 info->shortVersion = coder.decodeStringForKey("shortVersion");
                 info->minOSVersion = coder.decodeStringForKey("minOSVersion");
                 info->notes = coder.decodeStringForKey("notes");
                 info->date = coder.decodeDateForKey("date");
                 info->size = coder.decodeDoubleForKey("size");
                 info->mandatory = coder.decodeBoolForKey("mandatory");
                 info->versionID = coder.decodeInt64ForKey("versionID");
                 // Unlike the JSON path, a stored "uuids" value that is no dictionary yields a
                 // present but empty map.
                 if (auto uuids = coder.decodeValueForKey("uuids")) {
                     std::map<std::string, std::string> texts;
                     if (const pf::Dictionary* dict = uuids->dictionary()) {
                         for (const auto& [key, value] : *dict) {
                             if (const std::string* text = value.string())
                                 texts.emplace(key, *text);
                         }
                     }
                     info->uuids = std::move(texts);
                 }
                 return info;
             }});
    });
}

std::optional<pf::Data> RPTAppVersionMetaInfo::archivedList(const RPTAppVersionList& list) {
    registerClass();
    return pf::KeyedArchiver::archivedDataWithRootObject(
        std::make_shared<RPTAppVersionArchive>(list));
}

std::optional<RPTAppVersionList> RPTAppVersionMetaInfo::listFromArchive(const pf::Data& data) {
    registerClass();
    auto root = pf::KeyedUnarchiver::unarchivedObjectOfClass<RPTAppVersionArchive>(
        "RPTAppVersionArchive", data);
    if (!root) return std::nullopt;
    // Returns a copy of the root's vector of shared pointers.
    return root->list;
}

bool RPTAppVersionListsEqual(const RPTAppVersionList& a, const RPTAppVersionList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A null entry on either side makes the lists unequal, even when both entries are null.
        if (!a[i] || !b[i] || !a[i]->isEqualToAppVersionMetaInfo(*b[i])) return false;
    }
    return true;
}
