/*
 * Builds scene create and recall bodies from the fields that are set, and parses scenes from
 * bridge replies. parseSceneList hands each id-keyed entry to parseScene through parseIdKeyedList,
 * with one message for a reply that is not an object and one for entries that fail. A scene needs
 * an object with a "name" key; "active" and "lights" are optional.
 */
#include "sdk/ResourceSerializers/KXSceneSerializer1.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXScene.h"

using namespace kx_serializer;

std::optional<pf::Dictionary> KXSceneSerializer1::createScenePacket(const KXScene& scene) const {
    pf::Dictionary body;
    // Unset fields are left out, so a scene with neither name nor lights gives an empty body.
    if (scene.name()) body.emplace("name", *scene.name());
    if (scene.lightIdentifiers()) body.emplace("lights", *scene.lightIdentifiers());
    return body;
}

std::optional<pf::Dictionary> KXSceneSerializer1::createActivateScenePacket(
    const KXScene& scene) const {
    pf::Dictionary body;
    if (scene.identifier()) body.emplace("scene", *scene.identifier());
    return body;
}

std::optional<std::vector<std::shared_ptr<KXScene>>> KXSceneSerializer1::parseSceneList(
    const pf::Value& json, KXParseErrorSlot error) const {
    return parseIdKeyedList<KXScene>(
        json, error,
        [this](const pf::Value& item, const std::string& id, KXParseErrorSlot itemError) {
            return parseScene(item, id, itemError);
        },
        "Error parsing scenes: JSON cannot be parsed to dictionary",
        "Error parsing scenes: not all scene resources could be retrieved because one or more "
        "parsing errors occurred");
}

std::shared_ptr<KXScene> KXSceneSerializer1::parseScene(const pf::Value& json,
                                                        const std::string& sceneId,
                                                        KXParseErrorSlot error) const {
    const pf::Dictionary* fields = json.dictionary();
    if (!fields) {
        // The error carries the scene id so a failure inside a list can be traced to its entry.
        store(error,
              parseErrorWithResourceID(sceneId, "Error parsing scene (id=" + sceneId +
                                                    "): JSON cannot be parsed to dictionary"));
        return nullptr;
    }
    const pf::Value* name = member(*fields, "name");
    if (!name) {
        // Besides the id, this error keeps the offending JSON value.
        store(error, parseErrorWithResourceIDAndValue(
                         sceneId, json,
                         "Error parsing scene (id=" + sceneId + "): JSON is missing key 'name'"));
        return nullptr;
    }
    auto scene = std::make_shared<KXScene>();
    scene->setIdentifier(sceneId);
    scene->setName(name->stringValue());
    // The active state is set only when "active" reads as a number; otherwise it stays at the
    // scene's default.
    if (auto active = numberMember(*fields, "active")) {
        scene->setActive(active->boolValue() ? KXSceneActiveState::Active
                                             : KXSceneActiveState::Inactive);
    }
    // Absent or non-array "lights" leaves the light list unset.
    scene->setLightIdentifiers(arrayMember(*fields, "lights"));
    return scene;
}

bool KXSceneSerializer1::validateAPIWithScene(const KXScene&) const { return true; }
