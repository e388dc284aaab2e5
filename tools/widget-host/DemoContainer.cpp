/*
 * Fills the current container with fixed demo data for the widget host. It stores the bridge
 * settings and optional tokens through VNTExtensionService, saves six scenes to its store, then
 * writes a solid-colour JPEG tile for each scene into the shared directory. The scene table drives
 * both the store and the tiles, and its order is the order demoSceneIdentifiers reports.
 */
#include "tools/widget-host/DemoContainer.h"

#include <cstdint>

#include "platform/FileManager.h"
#include "ui/Image.h"
#include "ui/cairo/ImageCodecs.h"
#include "widget/VNTExtensionService.h"
#include "widget/WidgetLight.h"
#include "widget/WidgetScene.h"

namespace widgethost {
namespace {

struct DemoScene {
    const char* identifier;
    const char* name;
    std::int64_t type;
    std::uint32_t tile;  // ARGB
    std::int64_t brightness;
    std::int64_t ct;
};

// Scenes of type 1 get no lights. A ct of 0 makes each light use a colour point instead.
constexpr DemoScene kScenes[] = {
    {"relax", "Relax", 0, 0xffe8a33c, 144, 447},
    {"read", "Read", 0, 0xfff3e3b5, 254, 346},
    {"concentrate", "Concentrate", 0, 0xffd6ecff, 254, 233},
    {"energize", "Energize", 0, 0xff9fd3ff, 254, 156},
    {"dimmed", "Dimmed", 2, 0xff8a5a2b, 77, 0},
    {"alloff", "All off", 1, 0xff202020, 0, 0},
};

}  // namespace

std::vector<std::string> demoSceneIdentifiers() {
    std::vector<std::string> ids;
    for (const auto& scene : kScenes) ids.emplace_back(scene.identifier);
    return ids;
}

bool seedDemoContainer(const DemoSeed& seed) {
    VNTExtensionService settings(VNTCoreDataManager::StoreAccess::ReadWrite);
    settings.setBridgeId(seed.bridgeId);
    settings.setBridgeIpAddress(seed.bridgeAddress);
    settings.setBridgeUsername(seed.bridgeUsername);
    settings.setBridgeApiVersion(seed.bridgeApiVersion);
    if (seed.accessToken) settings.setPortalToken(seed.accessToken);
    if (seed.refreshToken) settings.setPortalRefreshToken(seed.refreshToken);
    auto store = settings.coreDataManager();
    int lightNumber = 0;
    for (const auto& demo : kScenes) {
        auto scene = store->newEntityOfType<WidgetScene>();
        scene->setIdentifier(std::string(demo.identifier));
        scene->setName(std::string(demo.name));
        scene->setSceneType(demo.type);
        // Light identifiers are numbered across all scenes: Relax gets "1" and "2", Read gets "3"
        // and "4", up to "9" and "10" for Dimmed.
        for (int l = 0; demo.type != 1 && l < 2; ++l) {
            auto light = store->newEntityOfType<WidgetLight>();
            light->setIdentifier(std::to_string(++lightNumber));
            light->setOn(true);
            light->setBrightness(demo.brightness);
            if (demo.ct > 0) {
                light->setCt(demo.ct);
            } else {
                light->setX(0.5);
                light->setY(0.4);
            }
            light->setScene(scene);
        }
    }
    // A value from save() ends the seeding with false before any tile is written.
    if (store->save()) return false;
    auto directory = VNTExtensionService::sharedSpaceDirectory();
    if (!directory) return false;
    for (const auto& demo : kScenes) {
        // A 120-by-120 tile at scale 2 filled with the scene's ARGB colour, encoded at quality
        // 0.9.
        auto tile = ui::Image::filled(120, 120, 2, demo.tile);
        auto jpeg = tile ? ui::cairo::encodeJPEG(*tile, 0.9) : std::nullopt;
        if (jpeg) {
            (void)pf::FileManager::writeFileAtomically(
                *directory + "/" + demo.identifier + ".jpg", *jpeg);
        }
    }
    // Returns true once the store is saved, even when a tile could not be encoded or written.
    return true;
}

}  // namespace widgethost
