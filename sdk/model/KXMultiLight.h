#pragma once

// A multi-light: a resource that stands for one bridge group of a multi-light fixture (the
// luminaire group or a light-source group). The subclasses KXFactoryLuminaire and
// KXLightSource give it light points. Built by the luminaire extraction, kept in the
// resource cache; held by shared_ptr, changed on one thread at a time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXLight.h"

class KXMultiLight : public KXBridgeResource {
public:
    // Light points are shared with the poll's lights and never changed through a multi-light.
    using LightPoints = std::vector<std::shared_ptr<const KXLight>>;

    KXMultiLight() = default;
    // Decodes the base's keys, then "groupID", "isComplete" and "uniqueId".
    explicit KXMultiLight(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXMultiLight"; }

    bool isComplete() const { return isComplete_; }
    void setIsComplete(bool complete) { isComplete_ = complete; }
    // Identifier of the bridge group the multi-light stands for.
    const std::optional<std::string>& groupID() const { return groupID_; }
    void setGroupID(std::optional<std::string> groupID) { groupID_ = std::move(groupID); }
    // The bridge's unique id of that group.
    const std::optional<std::string>& uniqueId() const { return uniqueId_; }
    void setUniqueId(std::optional<std::string> uniqueId) { uniqueId_ = std::move(uniqueId); }

    // The lights of the multi-light in order; a null entry is an empty slot. None here.
    virtual LightPoints lightPoints() const { return {}; }
    // The light points without empty slots, in order.
    LightPoints nonNullLightPoints() const;
    // Returns the first light point with that identifier, or null.
    std::shared_ptr<const KXLight> getLightWithId(const std::string& lightId) const;
    // Drops the light from the light points and marks the multi-light incomplete; false (and
    // nothing changed) when it holds no such light. None here.
    virtual bool removeLightWithId(const std::string&) { return false; }

    // The base's comparison, then class, groupID, isComplete and uniqueId.
    bool isEqual(const KXBridgeResource& other) const override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    static void registerClass();

private:
    bool isComplete_ = false;
    std::optional<std::string> groupID_;
    std::optional<std::string> uniqueId_;
};
