/*
 * Turns a poll's groups into factory luminaires and holds the model table that describes each
 * luminaire's light sources. Extraction splits the groups into luminaire groups and light-source
 * groups. Each luminaire then claims the source groups that hold its lights, and each claimed
 * source's lights are resolved from the light map. Finally the luminaire is marked by whether
 * those claims account for all its lights. A static builder makes the model table: knowledgeBase
 * caches one copy in a function-local static, while getFactoryLuminaireKnowledgeBase builds a
 * fresh copy per call. Both are virtual, so version 5 substitutes its larger table.
 */
#include "sdk/ResourceSerializers/KXLightSerializer4.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include "sdk/model/KXFactoryLuminaire.h"
#include "sdk/model/KXGroup.h"
#include "sdk/model/KXLight.h"

namespace {

constexpr const char* kLuminaireMaker = "Corvane";

// A light id's integer value as the platform reads a text's intValue: leading white space,
// an optional sign, then decimal digits (saturating at the 32-bit limits); anything else
// reads 0.
std::int64_t intValueOfId(const pf::Value& id) {
    // Numbers and other non-text values use the platform's integerValue, and read 0 when it has
    // none.
    if (!id.isString()) return id.integerValue().value_or(0);
    const std::string& text = *id.string();
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // Example: "  -12ab" skips the spaces, reads the minus sign, takes 12 and stops at 'a', giving
    // -12.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Capping at 2^31 during accumulation keeps value * 10 from overflowing on long digit
        // runs. After negation, -2^31 is exactly the 32-bit minimum, while +2^31 is clamped down
        // to 2147483647.
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'),
                                       std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1);
    }
    value = negative ? -value : value;
    return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

bool holds(const pf::Array& items, const pf::Value& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

std::shared_ptr<KXFactoryLuminaireInfo> KXLightSerializer4::makeLuminaireInfo(
    const std::string& modelID, const std::vector<std::vector<std::int32_t>>& sources) {
    auto info = std::make_shared<KXFactoryLuminaireInfo>();
    info->setManufacturerName(std::string(kLuminaireMaker));
    info->setModelID(modelID);
    KXFactoryLuminaireInfo::LightSources sourceInfos;
    // Sources and points are numbered from 1 in list order, and each point pairs its position with
    // a group light index. Example: {{0, 1}, {2}} gives source 1 with points (1, 0) and (2, 1),
    // and source 2 with point (1, 2).
    std::int32_t sourcePosition = 1;
    for (const auto& indexes : sources) {
        auto source = std::make_shared<KXLightSourceInfo>();
        source->setPosition(sourcePosition++);
        KXLightSourceInfo::LightPoints points;
        std::int32_t pointPosition = 1;
        for (std::int32_t index : indexes) {
            points.push_back(std::make_shared<KXLightPointInfo>(pointPosition++, index));
        }
        source->setLightPoints(std::move(points));
        sourceInfos.push_back(std::move(source));
    }
    info->setLightSources(std::move(sourceInfos));
    return info;
}

KXLightSerializer::LuminaireKnowledgeBase KXLightSerializer4::buildVersion4KnowledgeBase() {
    LuminaireKnowledgeBase table;
    auto add = [&table](const std::string& modelID,
                        const std::vector<std::vector<std::int32_t>>& sources) {
        // operator[] assigns, so adding a model id a second time replaces its earlier record.
        table[modelID] = makeLuminaireInfo(modelID, sources);
    };
    // Seven models; each inner list is one light source.
    add("CVL1001", {{0}, {1}});
    add("CVL1002", {{0, 1}, {2}});
    add("CVL1003", {{0}, {1}, {2}});
    add("CVL1004", {{0, 1, 2}});
    add("CVL1005", {{0}, {1}, {2}, {3}});
    add("CVL1006", {{0, 1}, {2, 3}});
    add("CVL1007", {{0}, {1, 2, 3, 4}});
    return table;
}

std::optional<KXLightSerializer::LuminaireKnowledgeBase>
KXLightSerializer4::getFactoryLuminaireKnowledgeBase() const {
    // Builds a fresh table on every call, so changing its records leaves the cached table that
    // extraction reads untouched.
    return buildVersion4KnowledgeBase();
}

const KXLightSerializer::LuminaireKnowledgeBase& KXLightSerializer4::knowledgeBase() const {
    // A function-local static is built on the first call and initialised once, which C++ makes
    // thread-safe. Extraction reads this table.
    static const LuminaireKnowledgeBase table = buildVersion4KnowledgeBase();
    return table;
}

std::string KXLightSerializer4::deriveFactoryLuminaireIdentifier(const KXGroup& group) const {
    // A group without a light list gets "N/A".
    if (!group.lightIdentifiers()) return "N/A";
    const pf::Array& ids = *group.lightIdentifiers();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Null placeholders are skipped, so the identifier comes from the first real entry.
        if (ids[i].isNull()) continue;
        // At index 0 the id's own text is used unchanged.
        if (i == 0) return ids[i].description();
        // The "%d" of the difference: wrapped to 32 bits.
        const auto difference = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(intValueOfId(ids[i]) - static_cast<std::int64_t>(i)));
        return std::to_string(difference);
    }
    return "N/A";
}

std::string KXLightSerializer4::deriveLightSourceIdentifier(const KXFactoryLuminaire& luminaire,
                                                            std::int32_t lightSourceIndex) const {
    // Widening before adding 1 keeps the maximum 32-bit index from overflowing. Example:
    // identifier "6" and index 0 give "6.1"; a luminaire without an identifier gives ".1".
    return luminaire.identifier().value_or("") + "." +
           std::to_string(static_cast<std::int64_t>(lightSourceIndex) + 1);
}

std::shared_ptr<KXFactoryLuminaire> KXLightSerializer4::createFactoryLuminaireWithGroup(
    const KXGroup& group, std::shared_ptr<KXFactoryLuminaireInfo> info) const {
    // Copies the group's name, id and model id; info is null when the model is not in the table.
    auto luminaire = std::make_shared<KXFactoryLuminaire>();
    luminaire->setName(group.name());
    luminaire->setGroupID(group.identifier());
    luminaire->setIdentifier(deriveFactoryLuminaireIdentifier(group));
    luminaire->setModelID(group.modelID());
    luminaire->setLightInfo(std::move(info));
    return luminaire;
}

std::shared_ptr<KXLightSource> KXLightSerializer4::createLightSourceWithLights(
    std::vector<std::shared_ptr<const KXLight>> lights, const KXGroup& lightSourceGroup,
    const std::string& identifier) const {
    auto source = std::make_shared<KXLightSource>();
    source->setGroupID(lightSourceGroup.identifier());
    source->setName(lightSourceGroup.name());
    source->setIdentifier(identifier);
    source->setLightPoints(std::move(lights));
    return source;
}

std::size_t KXLightSerializer4::getNotNullCount(const pf::Array& items) {
    return static_cast<std::size_t>(std::count_if(
        items.begin(), items.end(), [](const pf::Value& item) { return !item.isNull(); }));
}

std::vector<std::shared_ptr<const KXLight>> KXLightSerializer4::resolveLightPoints(
    const pf::Array& lightIds, const LightMap& resources) {
    std::vector<std::shared_ptr<const KXLight>> lights;
    // Non-text ids are skipped, as are ids missing from the map or mapped to a null light. A
    // repeated id repeats its light.
    for (const pf::Value& id : lightIds) {
        const std::string* key = id.string();
        if (!key) continue;
        auto found = resources.find(*key);
        if (found != resources.end() && found->second) lights.push_back(found->second);
    }
    return lights;
}

std::optional<KXLightSerializer::FactoryLuminaires>
KXLightSerializer4::extractFactoryLuminairesFromResources(const LightMap& resources,
                                                          const GroupMap& groups) const {
    std::vector<const KXGroup*> luminaireGroups;
    std::vector<const KXGroup*> sourceGroups;
    for (const auto& [key, group] : groups) {
        // Null groups are skipped. A luminaire group without a model id is ignored, as is a group
        // of any other type.
        if (!group) continue;
        if (group->type() == KXGroupType::Luminaire && group->modelID()) {
            luminaireGroups.push_back(group.get());
        } else if (group->type() == KXGroupType::LightSource) {
            sourceGroups.push_back(group.get());
        }
    }
    const pf::Array noIds;
    const LuminaireKnowledgeBase& table = knowledgeBase();
    FactoryLuminaires result;
    for (const KXGroup* group : luminaireGroups) {
        std::shared_ptr<KXFactoryLuminaireInfo> info;
        // An unknown model id leaves info null, and the luminaire is still built.
        if (auto found = table.find(*group->modelID()); found != table.end()) info = found->second;

        const pf::Array& groupIds = group->lightIdentifiers() ? *group->lightIdentifiers() : noIds;
        std::vector<const KXGroup*> claimed;
        // work is a copy that shrinks as sources claim ids; groupIds stays whole for the
        // completeness test.
        pf::Array work = groupIds;
        // An id that several source groups hold appends each of them; the position is then
        // examined again once, as the entry that moved into it is new.
        std::size_t p = 0;
        // Example: group ["1","2","3"], source A ["1","2"], source B ["3"]. At p=0, "1" is in A,
        // so A is claimed and "1" and "2" leave work, leaving ["3"]. p stays 0, "3" is in B, B is
        // claimed, work is empty, and claimed is [A, B].
        while (p < work.size()) {
            const pf::Value entry = work[p];
            bool removed = false;
            if (!entry.isNull()) {
                for (const KXGroup* source : sourceGroups) {
                    const pf::Array& sourceIds =
                        source->lightIdentifiers() ? *source->lightIdentifiers() : noIds;
                    if (!holds(sourceIds, entry)) continue;
                    claimed.push_back(source);
                    // Every non-null id of the source is removed, including the current entry, so
                    // this luminaire's later entries cannot claim the same source again. Null
                    // entries are never removed.
                    std::erase_if(work, [&](const pf::Value& id) {
                        return !id.isNull() && holds(sourceIds, id);
                    });
                    removed = true;
                }
            }
            // Nothing was removed for a null entry or for an id that no source holds, so the loop
            // steps past it.
            if (!removed) ++p;
        }

        auto luminaire = createFactoryLuminaireWithGroup(*group, std::move(info));
        KXFactoryLuminaire::LightSources sources;
        std::size_t total = 0;
        // Sources are indexed in claim order, which follows the group's id order; in the example,
        // A becomes ".1" and B becomes ".2".
        for (std::size_t k = 0; k < claimed.size(); ++k) {
            const pf::Array& sourceIds =
                claimed[k]->lightIdentifiers() ? *claimed[k]->lightIdentifiers() : noIds;
            sources.push_back(createLightSourceWithLights(
                resolveLightPoints(sourceIds, resources), *claimed[k],
                deriveLightSourceIdentifier(*luminaire, static_cast<std::int32_t>(k))));
            // total counts each source's whole list, including nulls and ids that are not in the
            // group.
            total += sourceIds.size();
        }
        luminaire->setLightSources(std::move(sources));
        // Complete only when the group has no null entry and the claimed sources' lists add up to
        // the group's size. In the example, 2 + 1 = 3, so the luminaire is complete.
        luminaire->setIsComplete(getNotNullCount(groupIds) >= groupIds.size() &&
                                 total == groupIds.size());
        result.push_back(std::move(luminaire));
    }
    return result;
}
