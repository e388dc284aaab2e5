#pragma once

// Scene bodies, the scene-recall body and scene parsing for the first bridge API versions.
// Stateless; created by the version manager, usable from any thread.

#include "sdk/ResourceSerializers/KXSceneSerializer.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

class KXSceneSerializer1 : public KXSerializer, public KXSceneSerializer {
public:
    std::string className() const override { return "KXSceneSerializer1"; }

    // {"name", "lights"}, each when set.
    std::optional<pf::Dictionary> createScenePacket(const KXScene& scene) const override;
    // {"scene": identifier} and nothing else; an empty body for a scene without identifier.
    std::optional<pf::Dictionary> createActivateScenePacket(const KXScene& scene) const override;
    std::optional<std::vector<std::shared_ptr<KXScene>>> parseSceneList(
        const pf::Value& json, KXParseErrorSlot error) const override;
    std::shared_ptr<KXScene> parseScene(const pf::Value& json, const std::string& sceneId,
                                        KXParseErrorSlot error) const override;
    bool validateAPIWithScene(const KXScene& scene) const override;
    bool canFetchAll() const override { return false; }
    bool canCreate() const override { return true; }
    bool canRead() const override { return true; }
    bool canUpdate() const override { return false; }
    bool canDelete() const override { return false; }
};
