#pragma once

// One entry of the bridge's groups list: a named set of lights, possibly a luminaire or a
// light-source group of a multi-light fixture. Built by the group serializers, kept in the
// resource cache. Held by shared_ptr; changed on one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "sdk/model/KXBridgeResource.h"

enum class KXGroupType : std::int32_t {
    NotSet = 0,       // not sent
    Luminaire = 1,    // "Luminaire"
    LightGroup = 2,   // "LightGroup"
    LightSource = 3,  // "LightSource"
};

class KXGroup : public KXBridgeResource {
public:
    KXGroup() = default;
    // Decodes the base's keys, then "lightIdentifiers", "modelID", "type" and "uniqueId".
    explicit KXGroup(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXGroup"; }

    // The member lights in the bridge's order, as the reply held them; an empty slot of a
    // luminaire group is the null placeholder.
    const std::optional<pf::Array>& lightIdentifiers() const { return lightIdentifiers_; }
    void setLightIdentifiers(std::optional<pf::Array> ids) { lightIdentifiers_ = std::move(ids); }
    KXGroupType type() const { return type_; }
    void setType(KXGroupType type) { type_ = type; }
    const std::optional<std::string>& modelID() const { return modelID_; }
    void setModelID(std::optional<std::string> modelID) { modelID_ = std::move(modelID); }
    const std::optional<std::string>& uniqueId() const { return uniqueId_; }
    void setUniqueId(std::optional<std::string> uniqueId) { uniqueId_ = std::move(uniqueId); }

    // True when no light slot is the null placeholder (also for an empty or absent list).
    bool isComplete() const;

    // The base's comparison, then class, the light ids as a set of equal size, type,
    // modelID and uniqueId.
    bool isEqual(const KXBridgeResource& other) const override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    // Returns a new KXGroup with the same fields; the light list is shared.
    std::shared_ptr<KXGroup> copy() const;
    // Text of a dictionary of the fields, for logs.
    std::string description() const;

    // Registers the class (plain and archive construction) with pf::ClassRegistry.
    static void registerClass();

private:
    std::optional<pf::Array> lightIdentifiers_;
    KXGroupType type_ = KXGroupType::NotSet;
    std::optional<std::string> modelID_;
    std::optional<std::string> uniqueId_;
};
