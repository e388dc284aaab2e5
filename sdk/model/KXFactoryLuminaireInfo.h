#pragma once

// The luminaire knowledge base's records of one luminaire model: the model
// (KXFactoryLuminaireInfo), its light sources (KXLightSourceInfo) and their light points
// (KXLightPointInfo). Plain records compared by their fields; built by the light
// serializers' knowledge base and never changed afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Coding.h"
#include "platform/Object.h"

namespace pf {
class KeyedUnarchiver;
}

class KXLightPointInfo : public pf::Object, public pf::Coding {
public:
    KXLightPointInfo() = default;
    KXLightPointInfo(std::int32_t position, std::int32_t groupLightIndex)
        : position_(position), groupLightIndex_(groupLightIndex) {}
    explicit KXLightPointInfo(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXLightPointInfo"; }

    // Position within its source, from 1.
    std::int32_t position() const { return position_; }
    void setPosition(std::int32_t position) { position_ = position; }
    // Index of the point's light in the luminaire group's light list, from 0.
    std::int32_t groupLightIndex() const { return groupLightIndex_; }
    void setGroupLightIndex(std::int32_t index) { groupLightIndex_ = index; }

    bool isEqual(const pf::Object& other) const;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    static void registerClass();

private:
    std::int32_t position_ = 0;
    std::int32_t groupLightIndex_ = 0;
};

class KXLightSourceInfo : public pf::Object, public pf::Coding {
public:
    using LightPoints = std::vector<std::shared_ptr<KXLightPointInfo>>;

    KXLightSourceInfo() = default;
    explicit KXLightSourceInfo(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXLightSourceInfo"; }

    // Position of the source in the fixture, from 1.
    std::int32_t position() const { return position_; }
    void setPosition(std::int32_t position) { position_ = position; }
    const std::optional<LightPoints>& lightPoints() const { return lightPoints_; }
    void setLightPoints(std::optional<LightPoints> points) { lightPoints_ = std::move(points); }

    bool isEqual(const pf::Object& other) const;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    static void registerClass();

private:
    std::int32_t position_ = 0;
    std::optional<LightPoints> lightPoints_;
};

class KXFactoryLuminaireInfo : public pf::Object, public pf::Coding {
public:
    using LightSources = std::vector<std::shared_ptr<KXLightSourceInfo>>;

    KXFactoryLuminaireInfo() = default;
    explicit KXFactoryLuminaireInfo(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXFactoryLuminaireInfo"; }

    const std::optional<std::string>& manufacturerName() const { return manufacturerName_; }
    void setManufacturerName(std::optional<std::string> v) { manufacturerName_ = std::move(v); }
    // The model id, the record's key in the knowledge base.
    const std::optional<std::string>& modelID() const { return modelID_; }
    void setModelID(std::optional<std::string> v) { modelID_ = std::move(v); }
    const std::optional<std::string>& imageName() const { return imageName_; }
    void setImageName(std::optional<std::string> v) { imageName_ = std::move(v); }
    const std::optional<LightSources>& lightSources() const { return lightSources_; }
    void setLightSources(std::optional<LightSources> v) { lightSources_ = std::move(v); }

    bool isEqual(const pf::Object& other) const;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    static void registerClass();

private:
    std::optional<std::string> manufacturerName_;
    std::optional<std::string> modelID_;
    std::optional<std::string> imageName_;
    std::optional<LightSources> lightSources_;
};
