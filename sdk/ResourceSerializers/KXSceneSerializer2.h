#pragma once

// Scene serializer of API 1.2 on: the transition time is read and written.

#include "sdk/ResourceSerializers/KXSceneSerializer1.h"

class KXSceneSerializer2 : public KXSceneSerializer1 {
public:
    std::string className() const override { return "KXSceneSerializer2"; }

    std::optional<pf::Dictionary> createScenePacket(const KXScene& scene) const override;
    std::shared_ptr<KXScene> parseScene(const pf::Value& json, const std::string& sceneId,
                                        KXParseErrorSlot error) const override;
    bool validateAPIWithScene(const KXScene& scene) const override;
};
