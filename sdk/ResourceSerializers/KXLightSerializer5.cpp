/*
 * Extends version 4 with relative changes in light-state bodies, the manufacturer name in parsed
 * lights, and a larger luminaire table. Both state packets take the inherited absolute body and
 * append "_inc" keys. parseLight runs the inherited parse first and then adds to its result.
 * Overriding knowledgeBase makes the inherited extraction read the fourteen-model table.
 */
#include "sdk/ResourceSerializers/KXLightSerializer5.h"

#include <utility>

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXFactoryLuminaireInfo.h"
#include "sdk/model/KXLight.h"

namespace {

void addIncrements(pf::Dictionary& body, const KXLightState& state) {
    // Each increment is written only when set, and "xy_inc" needs both components, as "xy" does.
    auto put = [&body](const char* key, const KXLightState::Number& number) {
        if (number) body.insert_or_assign(key, number->value());
    };
    put("bri_inc", state.brightnessIncrement());
    put("hue_inc", state.hueIncrement());
    put("ct_inc", state.ctIncrement());
    put("sat_inc", state.saturationIncrement());
    if (state.xIncrement() && state.yIncrement()) {
        body.insert_or_assign("xy_inc", pf::Value(pf::Array{state.xIncrement()->value(),
                                                            state.yIncrement()->value()}));
    }
}

}  // namespace

std::optional<pf::Dictionary> KXLightSerializer5::updateLightStatePacket(
    const KXLightState& lightState) const {
    auto body = KXLightSerializer4::updateLightStatePacket(lightState);
    // Increments go into the same body as the absolute values, so a state with both bri and
    // bri_inc set carries both keys.
    if (body) addIncrements(*body, lightState);
    return body;
}

std::optional<pf::Dictionary> KXLightSerializer5::createLightStatePacket(
    const KXLightState& lightState) const {
    auto body = KXLightSerializer4::createLightStatePacket(lightState);
    if (body) addIncrements(*body, lightState);
    return body;
}

std::shared_ptr<KXLight> KXLightSerializer5::parseLight(const pf::Value& json,
                                                        const std::string& lightId,
                                                        KXParseErrorSlot error) const {
    auto light = KXLightSerializer4::parseLight(json, lightId, error);
    // A non-null light means the base parse found a dictionary, which makes the dereference below
    // valid.
    if (!light) return nullptr;
    // Only a text value under "manufacturername" is taken; otherwise the manufacturer name stays
    // unset.
    if (std::optional<std::string> text =
            kx_serializer::stringMember(*json.dictionary(), "manufacturername")) {
        light->setManufacturerName(std::move(*text));
    }
    return light;
}

std::optional<KXLightSerializer::LuminaireKnowledgeBase>
KXLightSerializer5::getFactoryLuminaireKnowledgeBase() const {
    return buildVersion5KnowledgeBase();
}

const KXLightSerializer::LuminaireKnowledgeBase& KXLightSerializer5::knowledgeBase() const {
    // This static is separate from version 4's, so each class reads its own table.
    static const LuminaireKnowledgeBase table = buildVersion5KnowledgeBase();
    return table;
}

KXLightSerializer::LuminaireKnowledgeBase KXLightSerializer5::buildVersion5KnowledgeBase() {
    // Starts from the seven version 4 models and adds seven new model ids, fourteen in all.
    LuminaireKnowledgeBase table = buildVersion4KnowledgeBase();
    auto add = [&table](const std::string& modelID,
                        const std::vector<std::vector<std::int32_t>>& sources) {
        table[modelID] = makeLuminaireInfo(modelID, sources);
    };
    add("CVL2001", {{0, 1}, {2, 3}, {4, 5}});
    add("CVL2002", {{0}, {1}, {2}, {3}, {4}});
    add("CVL2003", {{0, 1, 2, 3}});
    add("CVL2004", {{0}, {1, 2}});
    add("CVL2005", {{0, 1, 2}, {3, 4, 5}});
    add("CVL2006", {{0}, {1}, {2}, {3}, {4}, {5}});
    add("CVL2007", {{0, 1}, {2}, {3, 4}});
    return table;
}
