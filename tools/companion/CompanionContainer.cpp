/*
 * Seeds the app group's container and the bridge with the scenes the tools use. Scene lists come
 * as SceneSpec values, from demoScenes or from a JSON file through scenesFromFile. seedContainer
 * checks every identifier, writes the bridge settings, and clears the stored scenes and their
 * tiles with removeStoredScenes. It then creates a WidgetScene with its WidgetLights and a JPEG
 * tile (writeTile) for each spec, and saves the store once at the end. storeBridgeScenes reads the
 * stored scenes back and sends two bridge scenes for each through KXBridgeSendAPI, counting
 * outstanding requests in a shared Progress while the main run loop spins until that count reaches
 * zero or the time-out passes.
 */
#include "tools/companion/CompanionContainer.h"

#include <algorithm>
#include <memory>

#include "platform/Error.h"
#include "platform/FileManager.h"
#include "platform/Json.h"
#include "platform/RunLoop.h"
#include "sdk/KXQoraSDK.h"
#include "sdk/model/KXLightState.h"
#include "sdk/model/KXScene.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "ui/BezierPath.h"
#include "ui/cairo/ImageCodecs.h"
#include "ui/cairo/ImageContext.h"
#include "widget/VNTExtensionService.h"
#include "widget/VNTExtensionWidgetService.h"
#include "widget/WidgetLight.h"
#include "widget/WidgetScene.h"

namespace companion {
namespace {

using Access = VNTCoreDataManager::StoreAccess;

// The all-off tile: the widget draws it without the white frame of the other tiles, so the
// image brings its own: a mid-grey fill, a light edge and a power sign, which stand out on
// the dark (before 10.0) and the light notification view alike.
void drawAllOffTile(ui::Canvas& canvas) {
    // The frame, ring and bar all share this edge colour, so the power sign matches the frame.
    const ui::Color edge = ui::Color::colorWithWhite(0.9, 1);
    canvas.drawLinearGradient(
        {ui::Color::colorWithWhite(0.56, 1), ui::Color::colorWithWhite(0.34, 1)}, {0, 1},
        ui::Point{0, 0}, ui::Point{0, 60});
    canvas.strokeBorder(ui::Rect(0, 0, 60, 60), 0, 3, edge);
    constexpr double kPi = 3.14159265358979323846;
    ui::BezierPath ring;
    // The arc runs from -π/2+0.6 to 3π/2-0.6, a full circle less 1.2 rad centred on angle -π/2;
    // the vertical bar from (30,12) to (30,30) passes through that gap.
    ring.addArcWithCenter(ui::Point{30, 32}, 14, -kPi / 2 + 0.6, 3 * kPi / 2 - 0.6, true);
    canvas.strokePath(ring, edge, 4);
    ui::BezierPath bar;
    bar.moveToPoint(ui::Point{30, 12});
    bar.addLineToPoint(ui::Point{30, 30});
    canvas.strokePath(bar, edge, 4);
}

// A tile: the scene's colour (from its first light's colour point, grey without one), darker
// towards the bottom.
bool writeTile(const std::string& path, const SceneSpec& scene) {
    // This grey stays when no light qualifies: no lights, all off or of unknown state, x or y
    // missing, or y ≤ 0, which would otherwise divide by zero below.
    ui::Color color = ui::Color::colorWithWhite(0.35, 1);
    for (const LightSpec& light : scene.lights) {
        // Only the first qualifying light sets the colour; the break below ends the search.
        if (!light.on.value_or(false) || !light.x || !light.y || *light.y <= 0) continue;
        // xy to RGB, roughly: enough to tell the tiles apart.
        double x = *light.x, y = *light.y, z = 1.0 - x - y;
        // X and Z are taken relative to Y = 1, so only the chromaticity matters, not the light's
        // brightness.
        double X = x / y, Z = z / y;
        double r = 1.656492 * X - 0.354851 - 0.255038 * Z;
        double g = -0.707196 * X + 1.655397 + 0.036152 * Z;
        double b = 0.051713 * X - 0.121364 + 1.011530 * Z;
        // Every channel is divided by the largest, so the brightest becomes 1. The 1e-6 floor
        // keeps the division finite when all three are ≤ 0, and the clamps turn negatives into 0.
        // For Relax (x 0.5019, y 0.4152): X ≈ 1.209, Z ≈ 0.200, r ≈ 1.597, g ≈ 0.808, b ≈ 0.143,
        // giving about (1, 0.51, 0.09), an orange.
        double peak = std::max({r, g, b, 1e-6});
        color =
            ui::Color::colorWithRed(std::clamp(r / peak, 0.0, 1.0), std::clamp(g / peak, 0.0, 1.0),
                                    std::clamp(b / peak, 0.0, 1.0), 1);
        break;
    }
    ui::ImageContext context(ui::Size{60, 60}, true, 2);
    // An unusable drawing context fails the tile, which seedContainer reports as a failure for
    // this scene.
    if (!context.isValid()) return false;
    // Scene type 1 (the demo's all-off scene) gets the framed power tile. Any other type, or none,
    // gets a gradient from the colour at the top to the colour 45% of the way toward black at the
    // bottom.
    if (scene.sceneType.value_or(0) == 1) {
        drawAllOffTile(context.canvas());
    } else {
        context.canvas().drawLinearGradient(
            {color, color.interpolated(ui::Color::blackColor(), 0.45)}, {0, 1}, ui::Point{0, 0},
            ui::Point{0, 60});
    }
    auto image = context.takeImage();
    // A missing image or a failed encode leaves jpeg empty, so nothing is written and false is
    // returned.
    auto jpeg = image ? ui::cairo::encodeJPEG(*image, 0.85) : std::nullopt;
    // The tile is written whole through writeFileAtomically and is readable by the owner only
    // (0600).
    return jpeg && pf::FileManager::writeFileAtomically(path, *jpeg, 0600);
}

// The bridge's own words for a failed request: the SDK keeps the reply's "error" element
// under the description key; its type, description and address say what the bridge refused.
std::string describeFailure(const pf::ErrorPtr& error) {
    // A null error still yields a word, so each failure line has some text after its prefix.
    if (!error) return "error";
    const auto& info = error->userInfo();
    auto element = info.find(pf::kLocalizedDescriptionKey);
    const pf::Value* refusal = element != info.end() ? element->second.find("error") : nullptr;
    // Without a dictionary under "error", the error's own localized description is used instead.
    if (!refusal || !refusal->dictionary()) return error->localizedDescription();
    auto text = [&](const char* key) {
        const pf::Value* v = refusal->find(key);
        return v && v->string() ? *v->string() : std::string();
    };
    const pf::Value* typeValue = refusal->find("type");
    // A missing or non-integer type reads as 0.
    const std::int64_t type = typeValue ? typeValue->integerValue().value_or(0) : 0;
    const std::string address = text("address");
    std::string line = "the bridge answered error type " + std::to_string(type) + ", \"" +
                       text("description") + "\"";
    if (!address.empty()) line += ", at " + address;
    // "/scenes/<id>" itself, not one of its light states.
    const bool scenePut =
        address.rfind("/scenes/", 0) == 0 &&
        address.find('/', std::string_view("/scenes/").size()) == std::string::npos;
    // Only types 3 and 4, on the scene's own address, get this note.
    if (scenePut && (type == 3 || type == 4)) {
        line += " (this bridge will not create a scene under a chosen name by PUT)";
    }
    return line;
}

// Marks every stored scene removed (saved by the caller) and deletes its tile.
void removeStoredScenes(VNTCoreDataManager& store, const std::string& directory) {
    // If the fetch fails, nothing is removed, neither entities nor tiles.
    auto old = store.fetchAllEntitiesOfType<WidgetScene>();
    if (!old) return;
    for (const auto& scene : *old) {
        // A tile is deleted only for an identifier that passes safeIdentifier, so the path stays
        // inside the directory; the entity is removed either way.
        if (scene->identifier() && safeIdentifier(*scene->identifier())) {
            std::string tile = directory + "/" + *scene->identifier() + ".jpg";
            if (pf::FileManager::fileExists(tile)) pf::FileManager::removeItem(tile);
        }
        // The removal takes effect only when the caller saves the store.
        store.removeEntity(scene);
    }
}

}  // namespace

// The checks work on substrings, so "a..b" is refused as well as "..".
bool safeIdentifier(const std::string& id) {
    return !id.empty() && id.find('/') == std::string::npos && id.find('\\') == std::string::npos &&
           id.find("..") == std::string::npos;
}

std::vector<SceneSpec> demoScenes() {
    // The parameters come in the order id, on, bri, ct, x, y, while LightSpec holds x and y before
    // ct; the braced list reorders them. mslGroupId is always left empty.
    auto light = [](std::string id, bool on, std::int64_t bri, std::optional<std::int64_t> ct,
                    double x,
                    double y) { return LightSpec{std::move(id), on, bri, x, y, ct, std::nullopt}; };
    // Fields are positional: identifier, name, baseObjectId, thumbnail, sceneType, lights. Sunset
    // is type 2 with colour points only (no ct); all-off is type 1 with no lights.
    return {
        {"demo-relax",
         "Relax",
         std::nullopt,
         std::nullopt,
         0,
         {light("1", true, 144, 447, 0.5019, 0.4152), light("2", true, 144, 447, 0.5019, 0.4152),
          light("3", true, 144, 447, 0.5019, 0.4152)}},
        {"demo-concentrate",
         "Concentrate",
         std::nullopt,
         std::nullopt,
         0,
         {light("1", true, 254, 233, 0.3690, 0.3719), light("2", true, 254, 233, 0.3690, 0.3719),
          light("3", true, 254, 233, 0.3690, 0.3719)}},
        {"demo-energize",
         "Energize",
         std::nullopt,
         std::nullopt,
         0,
         {light("1", true, 254, 156, 0.3151, 0.3252), light("2", true, 254, 156, 0.3151, 0.3252),
          light("3", true, 254, 156, 0.3151, 0.3252)}},
        {"demo-reading",
         "Reading",
         std::nullopt,
         std::nullopt,
         0,
         {light("1", true, 254, 346, 0.4449, 0.4066), light("2", false, 0, 346, 0.4449, 0.4066),
          light("3", true, 120, 346, 0.4449, 0.4066)}},
        {"demo-sunset",
         "Sunset",
         std::nullopt,
         std::nullopt,
         2,
         {light("1", true, 200, std::nullopt, 0.5916, 0.3824),
          light("2", true, 160, std::nullopt, 0.6007, 0.3909),
          light("3", true, 90, std::nullopt, 0.4925, 0.2320)}},
        {"demo-all-off", "All off", std::nullopt, std::nullopt, 1, {}},
    };
}

// Reads the scenes of a JSON file: an array of objects with "identifier", "name",
// "sceneType", "baseObjectId", "thumbnail" and "lights" (objects with "identifier", "on",
// "brightness", "x", "y", "ct", "mslGroupId"). Members of the wrong kind are refused.
std::optional<std::vector<SceneSpec>> scenesFromFile(const std::string& path, std::string& why) {
    // Reading is capped at 16 << 20 bytes, that is 16 MiB.
    auto bytes = pf::FileManager::readFile(path, nullptr, 16 << 20);
    // The comma operator stores the reason in why, then returns the empty optional.
    if (!bytes) return why = "cannot read " + path, std::nullopt;
    pf::ErrorPtr error;
    auto json = pf::json::read(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &error);
    // The parser's own error is dropped; why gets only this general reason.
    if (!json || !json->array()) return why = path + ": not a JSON array of scenes", std::nullopt;

    // In each helper, an absent or null key leaves out untouched and succeeds. A value of the
    // wrong kind sets why and returns false, and the caller returns at once without overwriting
    // it.
    auto text = [&](const pf::Value& object, const char* key, std::optional<std::string>& out) {
        const pf::Value* v = object.find(key);
        if (!v || v->isNull()) return true;
        if (!v->string()) return why = std::string("\"") + key + "\" is not text", false;
        out = *v->string();
        return true;
    };
    auto integer = [&](const pf::Value& object, const char* key, std::optional<std::int64_t>& out) {
        const pf::Value* v = object.find(key);
        if (!v || v->isNull()) return true;
        if (!v->isNumber()) return why = std::string("\"") + key + "\" is not a number", false;
        out = v->integerValue();
        return true;
    };
    auto real = [&](const pf::Value& object, const char* key, std::optional<double>& out) {
        const pf::Value* v = object.find(key);
        if (!v || v->isNull()) return true;
        if (!v->isNumber()) return why = std::string("\"") + key + "\" is not a number", false;
        out = v->doubleValue();
        return true;
    };

    std::vector<SceneSpec> scenes;
    for (const pf::Value& item : *json->array()) {
        if (!item.dictionary()) return why = "a scene is not an object", std::nullopt;
        SceneSpec scene;
        std::optional<std::string> identifier;
        if (!text(item, "identifier", identifier) || !text(item, "name", scene.name) ||
            !text(item, "baseObjectId", scene.baseObjectId) ||
            !text(item, "thumbnail", scene.thumbnail) ||
            !integer(item, "sceneType", scene.sceneType)) {
            return std::nullopt;
        }
        // A missing identifier becomes "", which safeIdentifier refuses, so every scene in effect
        // needs one.
        scene.identifier = identifier.value_or("");
        if (!safeIdentifier(scene.identifier)) {
            return why = "scene identifier \"" + scene.identifier +
                         "\" is empty or holds \"/\", \"\\\" or \"..\"",
                   std::nullopt;
        }
        // An absent or null "lights" gives a scene with no lights.
        if (const pf::Value* lights = item.find("lights"); lights && !lights->isNull()) {
            if (!lights->array()) return why = "\"lights\" is not an array", std::nullopt;
            for (const pf::Value& l : *lights->array()) {
                if (!l.dictionary()) return why = "a light is not an object", std::nullopt;
                LightSpec light;
                std::optional<std::string> id;
                // "on" is read as a number, and any non-zero value means on; when it is absent,
                // light.on stays empty.
                std::optional<std::int64_t> on;
                if (!text(l, "identifier", id) || !integer(l, "on", on) ||
                    !integer(l, "brightness", light.brightness) || !real(l, "x", light.x) ||
                    !real(l, "y", light.y) || !integer(l, "ct", light.ct) ||
                    !integer(l, "mslGroupId", light.mslGroupId)) {
                    return std::nullopt;
                }
                light.identifier = id.value_or("");
                if (on) light.on = *on != 0;
                scene.lights.push_back(std::move(light));
            }
        }
        scenes.push_back(std::move(scene));
    }
    return scenes;
}

std::optional<std::string> seedContainer(const BridgeSettings& bridge,
                                         const std::vector<SceneSpec>& scenes) {
    // All identifiers are checked before the container is touched, so an unsafe one changes
    // nothing.
    for (const SceneSpec& spec : scenes) {
        if (!safeIdentifier(spec.identifier)) {
            return "scene identifier \"" + spec.identifier +
                   "\" is empty or holds \"/\", \"\\\" or \"..\"";
        }
    }
    auto directory = VNTExtensionService::sharedSpaceDirectory();
    if (!directory) return "the app group has no shared container";

    VNTExtensionService service(Access::ReadWrite);
    auto store = service.coreDataManager();
    if (!store->hasStore()) return "the scene store cannot be opened";
    // The settings are written before the scenes, so a later failure leaves the new settings in
    // place.
    service.setBridgeIpAddress(bridge.ipAddress);
    service.setBridgeId(bridge.bridgeId);
    service.setBridgeUsername(bridge.username);
    service.setBridgeApiVersion(bridge.apiVersion);
    // Tokens are set only when given; otherwise the container's existing tokens are left alone.
    if (bridge.portalToken) service.setPortalToken(bridge.portalToken);
    if (bridge.portalRefreshToken) service.setPortalRefreshToken(bridge.portalRefreshToken);

    // The new set replaces the stored one, tiles included.
    removeStoredScenes(*store, *directory);
    for (const SceneSpec& spec : scenes) {
        auto scene = store->newEntityOfType<WidgetScene>();
        scene->setIdentifier(spec.identifier);
        scene->setName(spec.name);
        scene->setBaseObjectId(spec.baseObjectId);
        scene->setThumbnail(spec.thumbnail);
        scene->setSceneType(spec.sceneType);
        for (const LightSpec& l : spec.lights) {
            auto light = store->newEntityOfType<WidgetLight>();
            light->setIdentifier(l.identifier);
            light->setOn(l.on);
            light->setBrightness(l.brightness);
            light->setX(l.x);
            light->setY(l.y);
            light->setCt(l.ct);
            light->setMslGroupId(l.mslGroupId);
            // Each light belongs to its scene through this link; it is not added to any list on
            // the scene.
            light->setScene(scene);
        }
        // A failed tile returns before the save below, so the removals and new entities go
        // unsaved, while tile files already removed or written stay on disk.
        if (!writeTile(*directory + "/" + spec.identifier + ".jpg", spec)) {
            return "cannot write the tile of " + spec.identifier;
        }
    }
    // One save commits the removals and the new scenes together.
    if (auto error = store->save()) return "saving the scenes: " + error->localizedDescription();
    return std::nullopt;
}

std::optional<std::string> removeScenes() {
    auto directory = VNTExtensionService::sharedSpaceDirectory();
    if (!directory) return "the app group has no shared container";
    VNTExtensionService service(Access::ReadWrite);
    auto store = service.coreDataManager();
    if (!store->hasStore()) return "the scene store cannot be opened";
    removeStoredScenes(*store, *directory);
    if (auto error = store->save()) return "saving the scenes: " + error->localizedDescription();
    return std::nullopt;
}

std::vector<std::string> storeBridgeScenes(std::chrono::milliseconds timeout) {
    VNTExtensionService settings;
    auto scenes = settings.scenes();
    if (!scenes) return {"the scene store cannot be opened"};
    auto ip = settings.bridgeIpAddress();
    auto user = settings.bridgeUsername();
    // Both are needed for setBridgeToUseWithId; without them no request is sent.
    if (!ip || ip->empty() || !user || user->empty()) return {"no bridge address or user name"};
    // The SDK's bridge to use is what the send API talks to.
    auto sdk = KXQoraSDK::create();
    sdk->setBridgeToUseWithId(settings.bridgeId(), ip, user, std::nullopt,
                              settings.bridgeApiVersion());
    auto sendAPI = KXBridgeSendAPI::create();

    // Progress lives in a shared_ptr copied into each callback, so a reply that comes after
    // runUntil has given up still finds a live counter.
    struct Progress {
        int pending = 0;
        std::vector<std::string> failures;
    };
    auto progress = std::make_shared<Progress>();
    // done(what) makes a completion that lowers pending and adds one line per error, each prefixed
    // with what.
    auto done = [progress](const std::string& what) {
        return [progress, what](KXBridgeSendAPI::Errors errors) {
            --progress->pending;
            if (!errors) return;
            for (const auto& error : *errors) {
                progress->failures.push_back(what + ": " + describeFailure(error));
            }
        };
    };
    // One bridge scene: the scene first, then each light's state in it (the bridge keeps a
    // light's state only in a scene it holds).
    auto store = [&](const std::string& sceneId, const std::optional<std::string>& name,
                     std::vector<std::pair<std::string, std::shared_ptr<KXLightState>>> states) {
        KXScene scene;
        scene.setIdentifier(sceneId);
        scene.setName(name.value_or(sceneId));
        pf::Array lightIds;
        for (const auto& entry : states) lightIds.emplace_back(entry.first);
        scene.setLightIdentifiers(std::move(lightIds));
        // pending rises before the request goes out, so runUntil cannot see zero while this scene
        // is outstanding.
        ++progress->pending;
        // The completion holds only a weak reference to the send API. If the API is gone when the
        // scene is saved, the light states are skipped.
        std::weak_ptr<KXBridgeSendAPI> weakAPI = sendAPI;
        sendAPI->saveSceneWithCurrentLightStates(
            scene, [progress, weakAPI, sceneId, states = std::move(states),
                    stored = done("scene " + sceneId), done](KXBridgeSendAPI::Errors errors) {
                // A light's state is sent only after its scene was saved without errors. Each
                // light request adds to pending within this same callback.
                const bool failed = errors && !errors->empty();
                stored(std::move(errors));
                auto api = weakAPI.lock();
                if (failed || !api) return;
                for (const auto& [lightId, state] : states) {
                    ++progress->pending;
                    api->saveLightState(*state, lightId, sceneId,
                                        done("light " + lightId + " of scene " + sceneId));
                }
            });
    };
    for (const auto& scene : *scenes) {
        // All-off scenes and scenes without an identifier get no bridge scenes.
        if (scene->isAllOffScene() || !scene->identifier()) continue;  // a group action
        std::vector<std::pair<std::string, std::shared_ptr<KXLightState>>> on, off;
        std::vector<std::string> lightIds;
        for (const auto& light : scene->lights()) {
            if (!light->identifier()) continue;
            lightIds.push_back(*light->identifier());
            on.emplace_back(*light->identifier(),
                            VNTExtensionWidgetService::lightStateForLight(*light, false));
            off.emplace_back(*light->identifier(),
                             VNTExtensionWidgetService::lightStateForLight(*light, true));
        }
        auto tag = VNTExtensionWidgetService::sceneTagForOffSceneWithLights(lightIds);
        // The off scene is named by a tag built from the light identifiers, while the on scene
        // keeps the stored identifier.
        if (!tag) continue;  // no lights: the widget recalls nothing for it
        store(*scene->identifier() + "-on-0", scene->name(), std::move(on));
        store(*tag + "-off-0", scene->name(), std::move(off));
    }
    // On time-out, requests may still be pending; the result holds the failures reported so far
    // plus this line.
    if (!pf::RunLoop::main().runUntil([&] { return progress->pending == 0; }, timeout)) {
        progress->failures.push_back("the bridge did not answer in time");
    }
    return progress->failures;
}

}  // namespace companion
