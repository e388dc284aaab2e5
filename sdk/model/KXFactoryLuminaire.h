#pragma once

// A multi-light fixture as the bridge's luminaire group describes it: its model, the
// knowledge base's record of that model and its light sources. Built by the luminaire
// extraction of the light serializers, kept in the resource cache; held by shared_ptr,
// changed on one thread at a time.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/KXFactoryLuminaireInfo.h"
#include "sdk/model/KXLightSource.h"
#include "sdk/model/KXMultiLight.h"

class KXFactoryLuminaire : public KXMultiLight {
public:
    using LightSources = std::vector<std::shared_ptr<KXLightSource>>;

    KXFactoryLuminaire() = default;
    // Decodes the multi-light's keys, then "modelID", "lightInfo" and "lightSources".
    explicit KXFactoryLuminaire(pf::KeyedUnarchiver& coder);

    std::string className() const override { return "KXFactoryLuminaire"; }

    const std::optional<std::string>& modelID() const { return modelID_; }
    void setModelID(std::optional<std::string> modelID) { modelID_ = std::move(modelID); }
    // The knowledge base's record of the model; null when the model is not in it.
    const std::shared_ptr<KXFactoryLuminaireInfo>& lightInfo() const { return lightInfo_; }
    void setLightInfo(std::shared_ptr<KXFactoryLuminaireInfo> info) {
        lightInfo_ = std::move(info);
    }
    // The sources, in extraction order.
    const std::optional<LightSources>& lightSources() const { return lightSources_; }
    void setLightSources(std::optional<LightSources> sources) {
        lightSources_ = std::move(sources);
    }

    // The light points of every source, source after source.
    LightPoints lightPoints() const override;
    // Asks the sources in order; the first that held the light makes the luminaire
    // incomplete too.
    bool removeLightWithId(const std::string& lightId) override;

    // A new luminaire with the same fields; sources, record and light points are shared.
    std::shared_ptr<KXFactoryLuminaire> copy() const;

    // The multi-light's comparison, then class, lightInfo, lightSources and modelID.
    bool isEqual(const KXBridgeResource& other) const override;
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;

    static void registerClass();

private:
    std::optional<std::string> modelID_;
    std::shared_ptr<KXFactoryLuminaireInfo> lightInfo_;
    std::optional<LightSources> lightSources_;
};

// Keys the luminaires of one poll for the resource cache, in order: a luminaire under its
// identifier, or, when an earlier one already holds that identifier (two "N/A", or
// overlapping groups), under identifier "@" groupID. The luminaires keep their identifiers.
std::map<std::string, std::shared_ptr<KXFactoryLuminaire>> luminairesByIdentifier(
    const std::vector<std::shared_ptr<KXFactoryLuminaire>>& luminaires);

// The cache key luminairesByIdentifier gives a luminaire with this identifier and group
// when the first key is taken.
std::string luminaireKeyWithGroup(const std::string& identifier,
                                  const std::optional<std::string>& groupID);
