#pragma once

// One scene the companion app stored for the widget: its identifier (which names the bridge
// scenes and the tile image), title, type and the target state of its lights. Shared; read
// on the main thread. An absent attribute is none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "widget/VNTManagedObject.h"

class WidgetLight;

class WidgetScene : public VNTManagedObject {
public:
    static constexpr std::string_view kEntityName = "WidgetScene";
    std::string_view entityName() const override { return kEntityName; }

    const std::optional<std::string>& baseObjectId() const { return baseObjectId_; }
    void setBaseObjectId(std::optional<std::string> value);
    const std::optional<std::string>& identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> value);
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> value);
    const std::optional<std::string>& thumbnail() const { return thumbnail_; }
    void setThumbnail(std::optional<std::string> value);
    // 0 scene, 1 all-off scene, any other value a light recipe.
    std::optional<std::int64_t> sceneType() const { return sceneType_; }
    void setSceneType(std::optional<std::int64_t> value);

    // The scene's lights (an unordered set on the platform; here in store order).
    const std::vector<std::shared_ptr<WidgetLight>>& lights() const { return lights_; }

    // True when sceneType is 1 (absent reads as 0).
    bool isAllOffScene() const;
    // True when not the all-off scene and sceneType is not 0.
    bool isLightRecipe() const;

private:
    friend class WidgetLight;
    friend class VNTCoreDataManager;

    std::optional<std::string> baseObjectId_;
    std::optional<std::string> identifier_;
    std::optional<std::string> name_;
    std::optional<std::string> thumbnail_;
    std::optional<std::int64_t> sceneType_;
    std::vector<std::shared_ptr<WidgetLight>> lights_;  // the inverse of WidgetLight::scene
};
