/*
 * Version 2 adds the transition time to version 1's scene body and scene parsing.
 */
#include "sdk/ResourceSerializers/KXSceneSerializer2.h"

#include "sdk/ResourceSerializers/KXSerializerSupport.h"
#include "sdk/model/KXScene.h"

using namespace kx_serializer;

std::optional<pf::Dictionary> KXSceneSerializer2::createScenePacket(const KXScene& scene) const {
    auto body = KXSceneSerializer1::createScenePacket(scene);
    // Only when version 1 produced a body and the scene has a transition time; insert_or_assign
    // replaces any existing key.
    if (body && scene.transitionTime()) {
        body->insert_or_assign("transitiontime", scene.transitionTime()->value());
    }
    return body;
}

std::shared_ptr<KXScene> KXSceneSerializer2::parseScene(const pf::Value& json,
                                                        const std::string& sceneId,
                                                        KXParseErrorSlot error) const {
    auto scene = KXSceneSerializer1::parseScene(json, sceneId, error);
    if (!scene) return nullptr;
    // json.dictionary() is non-null here, because version 1 returns a scene only after finding an
    // object.
    scene->setTransitionTime(numberMember(*json.dictionary(), "transitiontime"));
    return scene;
}

bool KXSceneSerializer2::validateAPIWithScene(const KXScene&) const { return true; }
