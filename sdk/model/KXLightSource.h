#pragma once

// One light source of a multi-light fixture: the lights of one light-source group, in the
// group's order. Built by the luminaire extraction; held by shared_ptr, changed on one
// thread at a time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/KXMultiLight.h"

class KXLightSource : public KXMultiLight {
public:
    KXLightSource() = default;
    // Decodes the multi-light's keys, then "lightPoints".
    explicit KXLightSource(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXLightSource"; }

    LightPoints lightPoints() const override { return lightPoints_.value_or(LightPoints{}); }
    bool hasLightPoints() const { return lightPoints_.has_value(); }
    void setLightPoints(std::optional<LightPoints> lights) { lightPoints_ = std::move(lights); }

    // Removes every light point equal to the light with that identifier and marks the source
    // incomplete.
    bool removeLightWithId(const std::string& lightId) override;

    // A new light source with the same fields; the light points are shared.
    std::shared_ptr<KXLightSource> copy() const;

    // The multi-light's comparison, then class and the light points in order.
    bool isEqual(const KXBridgeResource& other) const override;
    // Light points are archived without empty slots.
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    static void registerClass();

private:
    std::optional<LightPoints> lightPoints_;
};
