#pragma once

// Light serializer version 4: multi-light luminaires are supported. Derives the factory
// luminaires of a poll from its luminaire and light-source groups, and holds the luminaire
// knowledge base of seven models. Stateless; any thread.

#include <cstdint>

#include "sdk/ResourceSerializers/KXLightSerializer3.h"

class KXMultiLight;
class KXLightSource;

class KXLightSerializer4 : public KXLightSerializer3 {
public:
    std::string className() const override { return "KXLightSerializer4"; }
    bool supportsMultiLightLuminaires() const override { return true; }
    bool validateAPIWithMultiLight(const KXMultiLight&) const { return true; }
    bool validateAPIWithLight(const KXLight&) const override { return true; }
    bool validateAPIWithLightState(const KXLightState&) const override { return true; }

    // One luminaire per luminaire group (type Luminaire with a model id), in the groups' key
    // order, with the light-source groups that share its lights as its sources. Never
    // nothing.
    std::optional<FactoryLuminaires> extractFactoryLuminairesFromResources(
        const LightMap& resources, const GroupMap& groups) const override;
    // A new table of new records on every call.
    std::optional<LuminaireKnowledgeBase> getFactoryLuminaireKnowledgeBase() const override;

    // The first present light id of the group when it is the first entry; otherwise that
    // id's integer value minus its position; "N/A" when the list holds no present id.
    std::string deriveFactoryLuminaireIdentifier(const KXGroup& group) const;
    // The luminaire's identifier, ".", and the index counted from 1.
    std::string deriveLightSourceIdentifier(const KXFactoryLuminaire& luminaire,
                                            std::int32_t lightSourceIndex) const;
    virtual std::shared_ptr<KXFactoryLuminaire> createFactoryLuminaireWithGroup(
        const KXGroup& group, std::shared_ptr<KXFactoryLuminaireInfo> info) const;
    virtual std::shared_ptr<KXLightSource> createLightSourceWithLights(
        std::vector<std::shared_ptr<const KXLight>> lights, const KXGroup& lightSourceGroup,
        const std::string& identifier) const;
    // Entries that are not the null placeholder.
    static std::size_t getNotNullCount(const pf::Array& items);
    // The lights found under the ids, in the ids' order; ids without a light are skipped.
    static std::vector<std::shared_ptr<const KXLight>> resolveLightPoints(
        const pf::Array& lightIds, const LightMap& resources);

protected:
    // The table the extraction reads, built once per version.
    virtual const LuminaireKnowledgeBase& knowledgeBase() const;
    // Builds this version's table with new records.
    static LuminaireKnowledgeBase buildVersion4KnowledgeBase();
    // A record of the maker's model: one list per source of the group light indexes of its
    // points.
    static std::shared_ptr<KXFactoryLuminaireInfo> makeLuminaireInfo(
        const std::string& modelID, const std::vector<std::vector<std::int32_t>>& sources);
};
