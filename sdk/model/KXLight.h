#pragma once

// One light of the bridge: its kind, current state, software version, model,
// manufacturer and unique ids. Built by the light serializers, kept in the
// resource cache. Held by shared_ptr; changed on one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXLightState.h"

enum class KXLightType : std::int32_t {
    Unknown = 0,           // the type was not a string (or absent)
    ExtendedColor = 1,     // "extended color light", "ctcolor light"
    ColorTemperature = 2,  // "color temperature light", "ct light"
    Color = 3,             // "color light"
    Dimmable = 4,          // "dimmable light", "dimmable plug-in unit"
    Other = 5,             // any other text
};

class KXLight : public KXBridgeResource {
public:
    KXLight() = default;
    // Decodes the base's keys, then "type" and the other six fields.
    explicit KXLight(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXLight"; }

    KXLightType type() const { return type_; }
    void setType(KXLightType type) { type_ = type; }
    // Sets the type from the bridge's type text (compared lower-cased); a value that is
    // not a string gives Unknown, a text outside the table Other.
    void setTypeByString(const pf::Value& value);

    // The state is never changed in place (copies of the light share it): to change it, set
    // a changed copy.
    const std::shared_ptr<const KXLightState>& lightState() const { return lightState_; }
    void setLightState(std::shared_ptr<const KXLightState> state) {
        lightState_ = std::move(state);
    }
    const std::optional<std::string>& versionNumber() const { return versionNumber_; }
    void setVersionNumber(std::optional<std::string> v) { versionNumber_ = std::move(v); }
    const std::optional<std::string>& modelNumber() const { return modelNumber_; }
    void setModelNumber(std::optional<std::string> v) { modelNumber_ = std::move(v); }
    const std::optional<std::string>& manufacturerName() const { return manufacturerName_; }
    void setManufacturerName(std::optional<std::string> v) { manufacturerName_ = std::move(v); }
    const std::optional<std::string>& uniqueId() const { return uniqueId_; }
    void setUniqueId(std::optional<std::string> v) { uniqueId_ = std::move(v); }
    const std::optional<std::string>& luminaireUniqueId() const { return luminaireUniqueId_; }
    void setLuminaireUniqueId(std::optional<std::string> v) { luminaireUniqueId_ = std::move(v); }

    bool supportsColor() const;
    bool supportsCT() const;
    // True for every type except Other (Unknown counts as dimmable).
    bool supportsBrightness() const;

    // The base's comparison, then class, type and the six other fields in order.
    bool isEqual(const KXBridgeResource& other) const override;
    // Takes over the set fields of another light; its type always; its state merged into a
    // copy of ours (an empty one when we have none). Ignores other classes.
    void merge(const KXBridgeResource& other) override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    // Returns a new KXLight with the same fields; the light state object is shared.
    std::shared_ptr<KXLight> copy() const;
    // Text of a dictionary of the fields, for logs.
    std::string description() const;

    static void registerClass();

private:
    KXLightType type_ = KXLightType::Unknown;
    std::shared_ptr<const KXLightState> lightState_;
    std::optional<std::string> versionNumber_;
    std::optional<std::string> modelNumber_;
    std::optional<std::string> manufacturerName_;
    std::optional<std::string> uniqueId_;
    std::optional<std::string> luminaireUniqueId_;
};
