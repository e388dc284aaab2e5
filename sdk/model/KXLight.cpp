/*
 * Implements the light's type mapping from bridge text, its capability queries, comparison, merge,
 * copy, log text and archiving. Type text is matched against a table while ignoring ASCII case.
 * Merge folds another light's set fields in and merges the light states into a fresh copy, so the
 * state object that copies of a light share is never changed in place.
 */
#include "sdk/model/KXLight.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "sdk/model/ModelObjects.h"
#include "sdk/model/ModelValues.h"

using kx_model::stringValue;

namespace {

// The bridge's texts in the order they are tried; the first equal one decides.
constexpr std::array<std::pair<std::string_view, KXLightType>, 7> kTypeTexts{{
    {"dimmable light", KXLightType::Dimmable},
    {"dimmable plug-in unit", KXLightType::Dimmable},
    {"ct light", KXLightType::ColorTemperature},
    {"color temperature light", KXLightType::ColorTemperature},
    {"ctcolor light", KXLightType::ExtendedColor},
    {"extended color light", KXLightType::ExtendedColor},
    {"color light", KXLightType::Color},
}};

// ASCII folding suffices: every text of the table is ASCII, and no other character
// lower-cases to an ASCII letter that occurs in them. Compared in place, without a folded copy.
bool equalsFolded(std::string_view text, std::string_view lower) {
    // Texts of different size never match. Only text is folded, so the table entries must already
    // be lower case; for example "CT Light" folds to "ct light" and matches.
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

void KXLight::setTypeByString(const pf::Value& value) {
    const std::string* text = value.string();
    // Unknown, unlike Other, still passes supportsBrightness().
    if (!text) {
        type_ = KXLightType::Unknown;
        return;
    }
    // Matching is by whole text: "Extended Color Light" gives ExtendedColor, while "on/off light"
    // matches nothing and gives Other.
    for (const auto& [typeText, type] : kTypeTexts) {
        if (equalsFolded(*text, typeText)) {
            type_ = type;
            return;
        }
    }
    type_ = KXLightType::Other;
}

bool KXLight::supportsColor() const {
    return type_ == KXLightType::ExtendedColor || type_ == KXLightType::Color;
}

bool KXLight::supportsCT() const {
    return type_ == KXLightType::ExtendedColor || type_ == KXLightType::ColorTemperature;
}

bool KXLight::supportsBrightness() const { return type_ != KXLightType::Other; }

bool KXLight::isEqual(const KXBridgeResource& other) const {
    if (!KXBridgeResource::isEqual(other)) return false;
    const auto* light = dynamic_cast<const KXLight*>(&other);
    if (!light || type_ != light->type_) return false;
    // Two absent states are equal and one absent against one present is not; two present states
    // are compared field by field.
    if (lightState_ || light->lightState_) {
        if (!lightState_ || !light->lightState_ || !lightState_->isEqual(*light->lightState_)) {
            return false;
        }
    }
    return versionNumber_ == light->versionNumber_ && modelNumber_ == light->modelNumber_ &&
           manufacturerName_ == light->manufacturerName_ && uniqueId_ == light->uniqueId_ &&
           luminaireUniqueId_ == light->luminaireUniqueId_;
}

void KXLight::merge(const KXBridgeResource& other) {
    const auto* light = dynamic_cast<const KXLight*>(&other);
    if (!light) return;
    // Name and identifier are only taken when the other light has them, while the type is always
    // taken, even Unknown.
    if (light->name()) setName(light->name());
    if (light->identifier()) setIdentifier(light->identifier());
    type_ = light->type_;
    if (light->lightState_) {
        // Merging into a copy leaves the state shared by other copies of the light untouched; with
        // no state of our own, the merge starts from an empty one.
        auto merged = lightState_ ? lightState_->copy() : std::make_shared<KXLightState>();
        merged->merge(*light->lightState_);
        lightState_ = std::move(merged);
    }
    if (light->versionNumber_) versionNumber_ = light->versionNumber_;
    if (light->modelNumber_) modelNumber_ = light->modelNumber_;
    if (light->manufacturerName_) manufacturerName_ = light->manufacturerName_;
    if (light->uniqueId_) uniqueId_ = light->uniqueId_;
    if (light->luminaireUniqueId_) luminaireUniqueId_ = light->luminaireUniqueId_;
}

std::shared_ptr<KXLight> KXLight::copy() const {
    auto copy = std::make_shared<KXLight>();
    copy->setIdentifier(identifier());
    copy->setName(name());
    copy->type_ = type_;
    // The state pointer is shared, but it points to a const state, so neither light can change it
    // through the other.
    copy->lightState_ = lightState_;
    copy->versionNumber_ = versionNumber_;
    copy->modelNumber_ = modelNumber_;
    copy->manufacturerName_ = manufacturerName_;
    copy->uniqueId_ = uniqueId_;
    copy->luminaireUniqueId_ = luminaireUniqueId_;
    return copy;
}

std::string KXLight::description() const {
    // The type is logged as its integer and the state as its own text.
    pf::Dictionary fields{
        {"identifier", stringValue(identifier())},
        {"name", stringValue(name())},
        {"type", pf::Value(static_cast<std::int32_t>(type_))},
        {"lightState", lightState_ ? pf::Value(lightState_->description()) : pf::Value()},
        {"versionNumber", stringValue(versionNumber_)},
        {"modelNumber", stringValue(modelNumber_)},
        {"manufacturerName", stringValue(manufacturerName_)},
        {"uniqueId", stringValue(uniqueId_)},
        {"luminaireUniqueId", stringValue(luminaireUniqueId_)},
    };
    return pf::Value(std::move(fields)).description();
}

KXLight::KXLight(pf::KeyedUnarchiver& coder) : KXBridgeResource(coder) {
    type_ = kx_model::decodeEnum<KXLightType>(coder, "type");
    lightState_ = coder.decodeObjectOfClass<KXLightState>("KXLightState", "lightState");
    versionNumber_ = coder.decodeStringForKey("versionNumber");
    modelNumber_ = coder.decodeStringForKey("modelNumber");
    manufacturerName_ = coder.decodeStringForKey("manufacturerName");
    uniqueId_ = coder.decodeStringForKey("uniqueId");
    luminaireUniqueId_ = coder.decodeStringForKey("luminaireUniqueId");
}

void KXLight::encodeWithCoder(pf::KeyedArchiver& coder) const {
    KXBridgeResource::encodeWithCoder(coder);
    // The type is always written, as its integer.
    coder.encodeInt32(static_cast<std::int32_t>(type_), "type");
    coder.encodeObject(lightState_, "lightState");
    // The five text fields write a key only when set, so they decode back as absent.
    auto put = [&coder](const std::optional<std::string>& text, std::string_view key) {
        if (text) coder.encodeString(*text, key);
    };
    put(versionNumber_, "versionNumber");
    put(modelNumber_, "modelNumber");
    put(manufacturerName_, "manufacturerName");
    put(uniqueId_, "uniqueId");
    put(luminaireUniqueId_, "luminaireUniqueId");
}

void KXLight::registerClass() {
    // Registers the class with KXBridgeResource as its parent name, so archives can construct it.
    kx_model::registerArchivableClass<KXLight>("KXLight", "KXBridgeResource");
}
