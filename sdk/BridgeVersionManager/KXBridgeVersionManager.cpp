/*
 * Picks, for the connected bridge, one row of the bundled feature list and turns its feature names
 * into serializer objects that the rest of the SDK asks for by kind. The constructor loads the
 * list and selects a default row. setBridgeVersion first looks for an exact software version, then
 * for a row that has only an api_level, and otherwise falls back to the closest lower row in
 * natural numeric order. Each selection is built whole and swapped in as an immutable snapshot
 * under snapshotMutex_, so getters always read one consistent row. The singleton also gives lower
 * layers callbacks that look up the current light and sensor serializers on every call.
 */
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"

#include <algorithm>
#include <utility>

#include "logging/KXLogging.h"
#include "platform/ClassRegistry.h"
#include "platform/Format.h"
#include "sdk/BridgeVersionManager/KXFeatureResources.h"
#include "sdk/ResourceSerializers/KXBridgeConfigurationSerializer.h"
#include "sdk/ResourceSerializers/KXGroupSerializer.h"
#include "sdk/ResourceSerializers/KXLightSerializer.h"
#include "sdk/ResourceSerializers/KXResourceSerializers.h"
#include "sdk/ResourceSerializers/KXRuleSerializer1.h"
#include "sdk/ResourceSerializers/KXSceneSerializer.h"
#include "sdk/ResourceSerializers/KXScheduleSerializer.h"
#include "sdk/ResourceSerializers/KXSensorSerializer.h"
#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/ResourceSerializers/KXTimeZoneSerializer.h"
#include "sdk/ResourceSerializers/Sensors/RegisterSensorSerializers.h"
#include "sdk/model/KXUtilities.h"

namespace {

// An absent key gives nullopt; otherwise the result is whatever stringValue reports for the stored
// value.
std::optional<std::string> textMember(const pf::Dictionary& row, std::string_view key) {
    auto it = row.find(key);
    if (it == row.end()) return std::nullopt;
    return it->second.stringValue();
}

// Checks only the ASCII characters '0' to '9', so the result does not depend on locale.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::shared_ptr<KXBridgeVersionManager> KXBridgeVersionManager::sharedInstance() {
    // Built once, on the first call, through static initialization. The static keeps the manager
    // alive for the whole process, so the weak pointers captured below stay lockable.
    static const std::shared_ptr<KXBridgeVersionManager> instance = [] {
        auto manager = std::make_shared<KXBridgeVersionManager>();
        // The serializer and model layers sit below this one and cannot ask it themselves:
        // hand them the selection of the process-wide manager.
        std::weak_ptr<KXBridgeVersionManager> weak = manager;
        // Each callback looks up the serializer at the time it is called, so later version changes
        // reach the lower layers without registering again. It yields nullptr when no selected
        // feature provides that serializer.
        kx_serializer::setLightSerializerProvider([weak]() -> std::shared_ptr<KXLightSerializer> {
            auto self = weak.lock();
            return self ? self->getLightSerializer() : nullptr;
        });
        KXRuleSerializer1::setSensorSerializerProvider(
            [weak]() -> std::shared_ptr<KXSensorSerializer> {
                auto self = weak.lock();
                return self ? self->getSensorSerializer() : nullptr;
            });
        KXUtilities::setKnowledgeBaseSource(
            {.switches = [weak]() -> std::optional<KXUtilities::SwitchKnowledgeBase> {
                 auto self = weak.lock();
                 auto sensors = self ? self->getSensorSerializer() : nullptr;
                 if (!sensors) return std::nullopt;
                 return sensors->getSwitchKnowledgeBase();
             },
             .luminaires = [weak]() -> std::optional<KXUtilities::LuminaireKnowledgeBase> {
                 auto self = weak.lock();
                 auto lights = self ? self->getLightSerializer() : nullptr;
                 if (!lights) return std::nullopt;
                 return lights->getFactoryLuminaireKnowledgeBase();
             }});
        return manager;
    }();
    return instance;
}

// The order matters: serializer classes must be registered before parseFeatureSerializers looks
// them up by name, and the bridge list must be loaded before the default version can match a row.
KXBridgeVersionManager::KXBridgeVersionManager() {
    registerResourceSerializers();
    registerSensorSerializers();
    loadBridgeList();
    setDefaultBridgeVersion();
}

void KXBridgeVersionManager::loadBridgeList() {
    bridgeList_ = KXFeatureResources::getBridgeFeatureList();
}

std::shared_ptr<const KXBridgeVersionManager::Selection> KXBridgeVersionManager::currentSelection()
    const {
    std::lock_guard lock(snapshotMutex_);
    // Never null after construction; an empty selection guards reads during it.
    static const auto kEmpty = std::make_shared<const Selection>();
    // Callers receive a shared snapshot and keep using it even if a newer selection is swapped in
    // meanwhile.
    return selection_ ? selection_ : kEmpty;
}

std::optional<std::string> KXBridgeVersionManager::getBridgeVersion() const {
    return currentSelection()->bridgeVersion;
}

std::string KXBridgeVersionManager::getApiLevel() const { return currentSelection()->apiVersion; }

void KXBridgeVersionManager::setBridgeVersion(const std::optional<std::string>& swVersion,
                                              const std::optional<std::string>& apiVersion) {
    std::lock_guard lock(selectMutex_);
    KX_LOG(kLGLogFlagInfo, "Looking up features for bridge with swversion:%@ apiversion:%@",
           swVersion, apiVersion);
    auto current = currentSelection();
    // Already on this software version, so nothing is rebuilt, even when apiVersion differs from
    // the current one.
    if (swVersion && swVersion == current->bridgeVersion) return;
    // When neither side has a software version, an unchanged api level is also a no-op.
    if (!swVersion && !current->bridgeVersion && apiVersion && *apiVersion == current->apiVersion) {
        return;
    }
    bool selected = false;
    if (swVersion) {
        // Every matching row is selected in turn, so with duplicate swversion entries the last one
        // in the list wins.
        for (const auto& row : bridgeList_) {
            if (textMember(row, "swversion") == swVersion) {
                selectBridgeFeatureSettings(row);
                selected = true;
            }
        }
    }
    if (!selected && apiVersion) {
        for (const auto& row : bridgeList_) {
            // Only rows without a swversion key count as pure api-level entries; here too the last
            // match wins.
            if (!row.contains("swversion") && textMember(row, "api_level") == apiVersion) {
                selectBridgeFeatureSettings(row);
                selected = true;
            }
        }
    }
    if (selected) return;
    KX_LOG(kLGLogFlagInfo, "Unsupported Bridge Software version sent: %@", swVersion);
    // Reached only when neither pass matched a row.
    setFallBackBridgeConfiguration(swVersion, apiVersion);
}

void KXBridgeVersionManager::setDefaultBridgeVersion() {
    // Runs the normal lookup with a fixed software and api version, so the default row comes from
    // the feature list like any other row.
    setBridgeVersion(std::string("01003542"), std::string("1.0"));
}

void KXBridgeVersionManager::setFallBackBridgeConfiguration(
    const std::optional<std::string>& swVersion, const std::optional<std::string>& apiVersion) {
    std::lock_guard lock(selectMutex_);
    // Rows are split into two groups. Any row with swversion text goes to softwareRows, even if it
    // also has an api_level; rows with neither are ignored. The stored pointers point into
    // bridgeList_ and are used only within this call.
    std::vector<std::pair<std::string, const pf::Dictionary*>> softwareRows;
    std::vector<std::pair<std::string, const pf::Dictionary*>> apiRows;
    for (const auto& row : bridgeList_) {
        if (auto sw = textMember(row, "swversion")) {
            softwareRows.emplace_back(*sw, &row);
        } else if (auto api = textMember(row, "api_level")) {
            apiRows.emplace_back(*api, &row);
        }
    }
    auto byNumericKey = [](const auto& a, const auto& b) {
        return compareNumeric(a.first, b.first) < 0;
    };
    // A stable sort keeps list order among keys that compare equal, such as "01" and "1".
    std::stable_sort(softwareRows.begin(), softwareRows.end(), byNumericKey);
    std::stable_sort(apiRows.begin(), apiRows.end(), byNumericKey);

    // The highest row whose key is below the given version, walking up from the lowest.
    auto highestBelow = [](const auto& rows, const std::string& version) {
        // With api keys 1.0, 1.2 and 1.5 and version "1.3", the walk takes 1.0, then 1.2, then
        // stops at 1.5, giving 1.2. An exact match is never chosen here, and a version below every
        // key gives nullptr.
        const pf::Dictionary* found = nullptr;
        for (const auto& [key, row] : rows) {
            if (compareNumeric(key, version) >= 0) break;
            found = row;
        }
        return found;
    };
    // The api level is tried before the software version, which is the reverse of the exact lookup
    // in setBridgeVersion.
    if (apiVersion) {
        if (const pf::Dictionary* row = highestBelow(apiRows, *apiVersion)) {
            selectBridgeFeatureSettings(*row);
            return;
        }
    }
    if (swVersion) {
        if (const pf::Dictionary* row = highestBelow(softwareRows, *swVersion)) {
            selectBridgeFeatureSettings(*row);
            return;
        }
    }
    // Nothing lower exists for either key, so selection returns to the default row.
    setDefaultBridgeVersion();
}

void KXBridgeVersionManager::selectBridgeFeatureSettings(const pf::Dictionary& row) {
    // The new snapshot is filled completely before the lock is taken, so readers never see a
    // half-built selection, and creating serializers does not hold snapshotMutex_.
    auto selection = std::make_shared<Selection>();
    selection->row = row;
    selection->bridgeVersion = textMember(row, "swversion");
    // A row without api_level yields an empty api string, not nullopt.
    selection->apiVersion = textMember(row, "api_level").value_or("");
    selection->serializers = parseFeatureSerializers(row);
    std::lock_guard lock(snapshotMutex_);
    selection_ = std::move(selection);
}

std::vector<std::shared_ptr<KXSerializer>> KXBridgeVersionManager::parseFeatureSerializers(
    const pf::Dictionary& row) const {
    KX_LOG(kLGLogFlagInfo, "Loading features for bridge...");
    std::vector<std::shared_ptr<KXSerializer>> serializers;
    auto features = row.find("features");
    // A missing or non-array features member yields no serializers, and after that every getter
    // returns nullptr.
    if (features == row.end() || !features->second.array()) return serializers;
    const auto& registry = pf::ClassRegistry::shared();
    for (const pf::Value& feature : *features->second.array()) {
        const std::string* text = feature.string();
        if (!text) continue;
        // Splits at the first "API". For example, "LightAPI2" gives name "Light" and version "2",
        // hence class KXLightSerializer2. Text without "API" keeps the whole string as the name
        // with an empty version, giving KXLightSerializer.
        std::size_t split = text->find("API");
        std::string name = text->substr(0, split);
        std::string version = split == std::string::npos ? "" : text->substr(split + 3);
        std::string className = pf::format("KX%@Serializer%@", name, version);
        std::shared_ptr<KXSerializer> serializer;
        // The kind check comes before creation, so registered classes outside KXSerializer are
        // never instantiated. An unknown name or a failed cast is logged and skipped, not fatal.
        if (registry.isKindOf(className, "KXSerializer")) {
            serializer = std::dynamic_pointer_cast<KXSerializer>(registry.create(className));
        }
        if (serializer) {
            serializers.push_back(std::move(serializer));
            KX_LOG(kLGLogFlagInfo, "Feature: %@ API %@ loaded", name, version);
        } else {
            KX_LOG(kLGLogFlagInfo,
                   "Couldn't load feature %@ API %@, feature resource file is invalid!", name,
                   version);
        }
    }
    return serializers;
}

bool KXBridgeVersionManager::hasFeatureResourcesEntry(
    const std::optional<std::string>& swVersion,
    const std::optional<std::string>& apiVersion) const {
    // Without a software version the answer is false, even if the api level appears in the list.
    // With one, any row that matches either the software version or the given api level counts,
    // including rows that also carry a swversion.
    if (!swVersion) return false;
    return std::any_of(bridgeList_.begin(), bridgeList_.end(), [&](const pf::Dictionary& row) {
        return textMember(row, "swversion") == swVersion ||
               (apiVersion && textMember(row, "api_level") == apiVersion);
    });
}

template <typename Protocol>
std::shared_ptr<Protocol> KXBridgeVersionManager::firstConforming() const {
    // The snapshot is read once, so the search sees a single row's serializers. The first one in
    // feature-list order that casts to Protocol wins, and the result is nullptr if none does.
    auto selection = currentSelection();
    for (const auto& serializer : selection->serializers) {
        if (auto conforming = std::dynamic_pointer_cast<Protocol>(serializer)) return conforming;
    }
    return nullptr;
}

std::shared_ptr<KXLightSerializer> KXBridgeVersionManager::getLightSerializer() const {
    return firstConforming<KXLightSerializer>();
}
std::shared_ptr<KXGroupSerializer> KXBridgeVersionManager::getGroupSerializer() const {
    return firstConforming<KXGroupSerializer>();
}
std::shared_ptr<KXSceneSerializer> KXBridgeVersionManager::getSceneSerializer() const {
    return firstConforming<KXSceneSerializer>();
}
std::shared_ptr<KXScheduleSerializer> KXBridgeVersionManager::getScheduleSerializer() const {
    return firstConforming<KXScheduleSerializer>();
}
std::shared_ptr<KXBridgeConfigurationSerializer> KXBridgeVersionManager::getBridgeConfigSerializer()
    const {
    return firstConforming<KXBridgeConfigurationSerializer>();
}
std::shared_ptr<KXRuleSerializer> KXBridgeVersionManager::getRuleSerializer() const {
    return firstConforming<KXRuleSerializer>();
}
std::shared_ptr<KXSensorSerializer> KXBridgeVersionManager::getSensorSerializer() const {
    return firstConforming<KXSensorSerializer>();
}
std::shared_ptr<KXTimeZoneSerializer> KXBridgeVersionManager::getTimeZoneSerializer() const {
    return firstConforming<KXTimeZoneSerializer>();
}

// Natural ordering: runs of digits compare as numbers, and other characters compare as unsigned
// bytes. For "1.10" against "1.9", the 1s match, the dots match, then the run "10" has two digits
// against one, so the result is 1.
int KXBridgeVersionManager::compareNumeric(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t iEnd = i, jEnd = j;
            while (iEnd < a.size() && isDigit(a[iEnd])) ++iEnd;
            while (jEnd < b.size() && isDigit(b[jEnd])) ++jEnd;
            // Compare by value: skip leading zeros, then length, then digits.
            std::size_t iStart = i, jStart = j;
            while (iStart + 1 < iEnd && a[iStart] == '0') ++iStart;
            while (jStart + 1 < jEnd && b[jStart] == '0') ++jStart;
            // Leading zeros are skipped but one digit is always kept, so "007" and "7" both reduce
            // to "7" and compare equal, and i and j move past their full runs.
            std::size_t iLength = iEnd - iStart, jLength = jEnd - jStart;
            if (iLength != jLength) return iLength < jLength ? -1 : 1;
            int digits = a.compare(iStart, iLength, b, jStart, jLength);
            if (digits != 0) return digits < 0 ? -1 : 1;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // When one string is a prefix of the other under this ordering, the longer one is greater; for
    // example, "1.0" is greater than "1".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
