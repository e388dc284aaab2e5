// companion: writes an app group's container as the companion app would, so the widget has
// something to show. Same container as the widget (same vendor identifier, so the same token
// key). Commands:
//   companion --container DIR seed [--scenes FILE.json] [--bridge-ip ADDR] [--bridge-id ID]
//                                  [--bridge-user NAME] [--api-version V]
//       bridge settings, the portal tokens of $KX_PORTAL_TOKEN and $KX_PORTAL_REFRESH_TOKEN
//       (encrypted), the scenes (a demo set of six, or the file's) and a JPEG tile per scene
//   companion --container DIR set KEY VALUE     ("-" reads the value from standard input)
//   companion --container DIR unset KEY
//   companion --container DIR show              (tokens masked)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Json.h"
#include "ui/cairo/ImageCodecs.h"
#include "ui/cairo/ImageContext.h"
#include "ui/cairo/Install.h"
#include "widget/VNTExtensionService.h"
#include "widget/WidgetLight.h"
#include "widget/WidgetScene.h"

namespace {

using Access = VNTCoreDataManager::StoreAccess;

struct LightSpec {
    std::string identifier;
    std::optional<bool> on;
    std::optional<std::int64_t> brightness;
    std::optional<double> x, y;
    std::optional<std::int64_t> ct;
    std::optional<std::int64_t> mslGroupId;
};

struct SceneSpec {
    std::string identifier;
    std::optional<std::string> name, baseObjectId, thumbnail;
    std::optional<std::int64_t> sceneType;
    std::vector<LightSpec> lights;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "companion: %s\n", message.c_str());
    return 1;
}

void usage() {
    std::fprintf(stderr,
                 "usage: companion --container DIR seed [--scenes FILE] [--bridge-ip ADDR] "
                 "[--bridge-id ID] [--bridge-user NAME] [--api-version V]\n"
                 "       companion --container DIR set KEY VALUE   (VALUE - reads stdin)\n"
                 "       companion --container DIR unset KEY\n"
                 "       companion --container DIR show\n");
}

// The identifier names the tile's file: nothing that leaves the container.
bool safeIdentifier(const std::string& id) {
    return !id.empty() && id.find('/') == std::string::npos &&
           id.find('\\') == std::string::npos && id.find("..") == std::string::npos;
}

std::vector<SceneSpec> demoScenes() {
    auto light = [](std::string id, bool on, std::int64_t bri, std::optional<std::int64_t> ct,
                    double x, double y) {
        return LightSpec{std::move(id), on, bri, x, y, ct, std::nullopt};
    };
    return {
        {"demo-relax", "Relax", std::nullopt, std::nullopt, 0,
         {light("1", true, 144, 447, 0.5019, 0.4152), light("2", true, 144, 447, 0.5019, 0.4152),
          light("3", true, 144, 447, 0.5019, 0.4152)}},
        {"demo-concentrate", "Concentrate", std::nullopt, std::nullopt, 0,
         {light("1", true, 254, 233, 0.3690, 0.3719), light("2", true, 254, 233, 0.3690, 0.3719),
          light("3", true, 254, 233, 0.3690, 0.3719)}},
        {"demo-energize", "Energize", std::nullopt, std::nullopt, 0,
         {light("1", true, 254, 156, 0.3151, 0.3252), light("2", true, 254, 156, 0.3151, 0.3252),
          light("3", true, 254, 156, 0.3151, 0.3252)}},
        {"demo-reading", "Reading", std::nullopt, std::nullopt, 0,
         {light("1", true, 254, 346, 0.4449, 0.4066), light("2", false, 0, 346, 0.4449, 0.4066),
          light("3", true, 120, 346, 0.4449, 0.4066)}},
        {"demo-sunset", "Sunset", std::nullopt, std::nullopt, 2,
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
    auto bytes = pf::FileManager::readFile(path, nullptr, 16 << 20);
    if (!bytes) return why = "cannot read " + path, std::nullopt;
    pf::ErrorPtr error;
    auto json = pf::json::read(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                bytes->size()),
                               &error);
    if (!json || !json->array()) return why = path + ": not a JSON array of scenes", std::nullopt;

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
        scene.identifier = identifier.value_or("");
        if (!safeIdentifier(scene.identifier)) {
            return why = "scene identifier \"" + scene.identifier +
                         "\" is empty or holds \"/\", \"\\\" or \"..\"",
                   std::nullopt;
        }
        if (const pf::Value* lights = item.find("lights"); lights && !lights->isNull()) {
            if (!lights->array()) return why = "\"lights\" is not an array", std::nullopt;
            for (const pf::Value& l : *lights->array()) {
                if (!l.dictionary()) return why = "a light is not an object", std::nullopt;
                LightSpec light;
                std::optional<std::string> id;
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

// A tile: the scene's colour (from its first light's colour point, grey without one), darker
// towards the bottom.
bool writeTile(const std::string& path, const SceneSpec& scene) {
    ui::Color color = ui::Color::colorWithWhite(0.35, 1);
    if (scene.sceneType.value_or(0) == 1) color = ui::Color::colorWithWhite(0.12, 1);
    for (const LightSpec& light : scene.lights) {
        if (!light.on.value_or(false) || !light.x || !light.y || *light.y <= 0) continue;
        // xy to RGB, roughly: enough to tell the tiles apart.
        double x = *light.x, y = *light.y, z = 1.0 - x - y;
        double X = x / y, Z = z / y;
        double r = 1.656492 * X - 0.354851 - 0.255038 * Z;
        double g = -0.707196 * X + 1.655397 + 0.036152 * Z;
        double b = 0.051713 * X - 0.121364 + 1.011530 * Z;
        double peak = std::max({r, g, b, 1e-6});
        color = ui::Color::colorWithRed(std::clamp(r / peak, 0.0, 1.0), std::clamp(g / peak, 0.0, 1.0),
                                        std::clamp(b / peak, 0.0, 1.0), 1);
        break;
    }
    ui::ImageContext context(ui::Size{60, 60}, true, 2);
    if (!context.isValid()) return false;
    context.canvas().drawLinearGradient({color, color.interpolated(ui::Color::blackColor(), 0.45)},
                                        {0, 1}, ui::Point{0, 0}, ui::Point{0, 60});
    auto image = context.takeImage();
    auto jpeg = image ? ui::cairo::encodeJPEG(*image, 0.85) : std::nullopt;
    return jpeg && pf::FileManager::writeFileAtomically(path, *jpeg, 0600);
}

int seed(const std::vector<std::string>& args) {
    std::string ip = "127.0.0.1:8080", id = "001788FFFE0A1B2C", user = "kxtestuser",
                api = "1.16.0";
    std::optional<std::string> file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) return usage(), 2;
        const std::string& value = args[++i];
        if (a == "--scenes") file = value;
        else if (a == "--bridge-ip") ip = value;
        else if (a == "--bridge-id") id = value;
        else if (a == "--bridge-user") user = value;
        else if (a == "--api-version") api = value;
        else return usage(), 2;
    }
    std::vector<SceneSpec> scenes = demoScenes();
    if (file) {
        std::string why;
        auto read = scenesFromFile(*file, why);
        if (!read) return fail(why);
        scenes = std::move(*read);
    }
    auto directory = VNTExtensionService::sharedSpaceDirectory();
    if (!directory) return fail("the app group has no shared container");

    VNTExtensionService service(Access::ReadWrite);
    auto store = service.coreDataManager();
    if (!store->hasStore()) return fail("the scene store cannot be opened");
    service.setBridgeIpAddress(ip);
    service.setBridgeId(id);
    service.setBridgeUsername(user);
    service.setBridgeApiVersion(api);
    if (const char* token = std::getenv("KX_PORTAL_TOKEN"); token && *token) {
        service.setPortalToken(std::string(token));
    }
    if (const char* token = std::getenv("KX_PORTAL_REFRESH_TOKEN"); token && *token) {
        service.setPortalRefreshToken(std::string(token));
    }

    // The new set replaces the stored one, tiles included.
    if (auto old = store->fetchAllEntitiesOfType<WidgetScene>()) {
        for (const auto& scene : *old) {
            if (scene->identifier() && safeIdentifier(*scene->identifier())) {
                std::string tile = *directory + "/" + *scene->identifier() + ".jpg";
                if (pf::FileManager::fileExists(tile)) pf::FileManager::removeItem(tile);
            }
            store->removeEntity(scene);
        }
    }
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
            light->setScene(scene);
        }
        if (!writeTile(*directory + "/" + spec.identifier + ".jpg", spec)) {
            return fail("cannot write the tile of " + spec.identifier);
        }
    }
    if (auto error = store->save()) return fail("saving the scenes: " + error->localizedDescription());
    std::printf("seeded %zu scenes into %s\n", scenes.size(), directory->c_str());
    return 0;
}

int setOrUnset(const std::vector<std::string>& args, bool unset) {
    if (args.size() != (unset ? 1u : 2u)) return usage(), 2;
    const std::string& key = args[0];
    std::optional<std::string> value;
    if (!unset) {
        value = args[1];
        if (*value == "-" && !std::getline(std::cin, *value)) return fail("no value on standard input");
    }
    VNTExtensionService service;
    using S = VNTExtensionService;
    if (key == S::kBridgeIpKey) service.setBridgeIpAddress(value);
    else if (key == S::kBridgeIdKey) service.setBridgeId(value);
    else if (key == S::kBridgeUsernameKey) service.setBridgeUsername(value);
    else if (key == S::kBridgeApiVersionKey) service.setBridgeApiVersion(value);
    else if (key == S::kPortalAddressKey) service.setPortalAddress(value);
    else if (key == S::kPortalTokenKey) service.setPortalToken(value);
    else if (key == S::kPortalRefreshTokenKey) service.setPortalRefreshToken(value);
    else if (key == S::kPortalEnvironmentKey) {
        if (!value) {
            service.userDefaults()->removeObjectForKey(key);
        } else {
            char* end = nullptr;
            long long number = std::strtoll(value->c_str(), &end, 10);
            if (value->empty() || *end) return fail("PortalEnvironment takes an integer");
            service.setPortalEnvironment(number);
        }
    } else if (key == S::kBridgeMacKey) {
        // Legacy: only an old companion wrote it; kept here to try the migration.
        if (value) service.userDefaults()->setObject(*value, key);
        else service.userDefaults()->removeObjectForKey(key);
        service.userDefaults()->synchronize();
    } else {
        return fail("unknown key " + key);
    }
    std::printf("%s %s\n", unset ? "removed" : "set", key.c_str());
    return 0;
}

int show() {
    VNTExtensionService service;
    auto line = [](std::string_view key, const std::optional<std::string>& value) {
        std::printf("%-18s %s\n", std::string(key).c_str(), value ? value->c_str() : "(none)");
    };
    auto masked = [](const std::optional<std::string>& token) -> std::optional<std::string> {
        if (!token) return std::nullopt;
        return "******** (" + std::to_string(token->size()) + " characters)";
    };
    using S = VNTExtensionService;
    line(S::kBridgeIdKey, service.bridgeId());
    line(S::kBridgeIpKey, service.bridgeIpAddress());
    line(S::kBridgeUsernameKey, service.bridgeUsername());
    line(S::kBridgeApiVersionKey, service.bridgeApiVersion());
    line(S::kPortalAddressKey, service.portalAddress());
    line(S::kPortalTokenKey, masked(service.portalToken()));
    line(S::kPortalRefreshTokenKey, masked(service.portalRefreshToken()));
    std::printf("%-18s %lld\n", "PortalEnvironment",
                static_cast<long long>(service.portalEnvironment()));
    auto directory = VNTExtensionService::sharedSpaceDirectory();
    auto scenes = service.scenes();
    if (!scenes) {
        std::printf("scenes             (no store)\n");
        return 0;
    }
    std::printf("scenes             %zu\n", scenes->size());
    for (const auto& scene : *scenes) {
        std::string id = scene->identifier().value_or("");
        bool tile = directory && safeIdentifier(id) &&
                    pf::FileManager::fileExists(*directory + "/" + id + ".jpg");
        std::printf("  %-20s %-14s type %lld, %zu lights%s\n", id.c_str(),
                    scene->name().value_or("").c_str(),
                    static_cast<long long>(scene->sceneType().value_or(0)), scene->lights().size(),
                    tile ? ", tile" : "");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "--container") return usage(), 2;
    pf::FileManager::setContainerDirectory(args[1]);
    if (!pf::FileManager::createDirectory(args[1])) return fail("cannot create " + args[1]);
    ui::cairo::install();
    std::string command = args[2];
    std::vector<std::string> rest(args.begin() + 3, args.end());
    if (command == "seed") return seed(rest);
    if (command == "set") return setOrUnset(rest, false);
    if (command == "unset") return setOrUnset(rest, true);
    if (command == "show" && rest.empty()) return show();
    usage();
    return 2;
}
