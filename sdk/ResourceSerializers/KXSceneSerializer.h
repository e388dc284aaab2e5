/*
 * Abstract interface shared by the scene serializers: building the create and recall bodies,
 * parsing a scene list or a single scene with any error stored in the slot, and capability queries
 * that tell callers which scene requests the selected version supports.
 */
#pragma once

// The protocol of the scene serializers (KXSceneSerializer1 to 3).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "sdk/ResourceSerializers/KXSerializer.h"

// Scenes appear here only by reference and shared_ptr, so a forward declaration is enough.
class KXScene;

class KXSceneSerializer {
public:
    virtual ~KXSceneSerializer() = default;
    virtual std::optional<pf::Dictionary> createScenePacket(const KXScene& scene) const = 0;
    virtual std::optional<pf::Dictionary> createActivateScenePacket(const KXScene& scene) const = 0;
    virtual std::optional<std::vector<std::shared_ptr<KXScene>>> parseSceneList(
        const pf::Value& json, KXParseErrorSlot error) const = 0;
    virtual std::shared_ptr<KXScene> parseScene(const pf::Value& json, const std::string& sceneId,
                                                KXParseErrorSlot error) const = 0;
    virtual bool validateAPIWithScene(const KXScene& scene) const = 0;
    virtual bool canFetchAll() const = 0;
    virtual bool canCreate() const = 0;
    virtual bool canRead() const = 0;
    virtual bool canUpdate() const = 0;
    virtual bool canDelete() const = 0;
};
