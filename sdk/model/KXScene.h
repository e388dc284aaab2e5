#pragma once

// One entry of the bridge's scenes list: a named set of stored light settings with the
// lights it covers, a transition time and whether it is active. Built by the scene
// serializers, kept in the resource cache. Held by shared_ptr; changed on one thread at a
// time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "sdk/model/KXBridgeResource.h"
#include "sdk/model/KXNumber.h"

enum class KXSceneActiveState : std::int32_t {
    NotReported = 0,  // the bridge gave no "active"
    Inactive = 1,
    Active = 2,
};

class KXScene : public KXBridgeResource {
public:
    KXScene() = default;
    // Decodes the base's keys, then "lightIdentifiers", "transitionTime" and "active".
    explicit KXScene(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXScene"; }

    // The lights the scene covers, in the bridge's order, as the reply held them.
    const std::optional<pf::Array>& lightIdentifiers() const { return lightIdentifiers_; }
    void setLightIdentifiers(std::optional<pf::Array> ids) { lightIdentifiers_ = std::move(ids); }
    const std::optional<KXNumber>& transitionTime() const { return transitionTime_; }
    void setTransitionTime(std::optional<KXNumber> time) { transitionTime_ = time; }
    KXSceneActiveState active() const { return active_; }
    void setActive(KXSceneActiveState active) { active_ = active; }

    // The base's comparison, then class, transition time, active and the light ids as a set
    // of equal size.
    bool isEqual(const KXBridgeResource& other) const override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    // Returns a new KXScene with the same fields; the light list is shared.
    std::shared_ptr<KXScene> copy() const;
    // Text of a dictionary of the fields, for logs.
    std::string description() const;

    // Registers the class (plain and archive construction) with pf::ClassRegistry.
    static void registerClass();

private:
    std::optional<pf::Array> lightIdentifiers_;
    std::optional<KXNumber> transitionTime_;
    KXSceneActiveState active_ = KXSceneActiveState::NotReported;
};
