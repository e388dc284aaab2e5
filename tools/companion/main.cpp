// companion: writes an app group's container as the companion app would, so the widget has
// something to show. Same container as the widget (same vendor identifier, so the same token
// key). Commands:
//   companion --container DIR seed [--scenes FILE.json] [--bridge-ip ADDR] [--bridge-id ID]
//                                  [--bridge-user NAME] [--api-version V]
//       bridge settings, the portal tokens of $KX_PORTAL_TOKEN and $KX_PORTAL_REFRESH_TOKEN
//       (encrypted), the scenes (a demo set of six, or the file's) and a JPEG tile per scene
//   companion --container DIR --store-bridge-scenes
//       each stored scene's "-on-0" and "-off-0" scenes on the bridge of the settings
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
#include "tools/companion/CompanionContainer.h"
#include "ui/cairo/Install.h"
#include "widget/VNTExtensionService.h"
#include "widget/WidgetScene.h"

namespace {

// Prints the message to standard error with the program's prefix and returns 1, the exit status
// for a failed command.
int fail(const std::string& message) {
    std::fprintf(stderr, "companion: %s\n", message.c_str());
    return 1;
}

// Prints the usage text to standard error. Callers pair it with exit status 2 for malformed
// command lines.
void usage() {
    std::fprintf(stderr,
                 "usage: companion --container DIR seed [--scenes FILE] [--bridge-ip ADDR] "
                 "[--bridge-id ID] [--bridge-user NAME] [--api-version V]\n"
                 "       companion --container DIR --store-bridge-scenes\n"
                 "       companion --container DIR set KEY VALUE   (VALUE - reads stdin)\n"
                 "       companion --container DIR unset KEY\n"
                 "       companion --container DIR show\n");
}

// Reads the options as flag/value pairs. A flag with no value, or an unknown flag, prints the
// usage text and exits 2.
int seed(const std::vector<std::string>& args) {
    companion::BridgeSettings bridge;
    std::optional<std::string> file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Checked before the value is read, so a trailing flag never reads past the end.
        if (i + 1 >= args.size()) return usage(), 2;
        const std::string& value = args[++i];
        if (a == "--scenes")
            file = value;
        else if (a == "--bridge-ip")
            bridge.ipAddress = value;
        else if (a == "--bridge-id")
            bridge.bridgeId = value;
        else if (a == "--bridge-user")
            bridge.username = value;
        else if (a == "--api-version")
            bridge.apiVersion = value;
        else
            return usage(), 2;
    }
    // Starts from the demo scenes. A readable --scenes file replaces them entirely, and an
    // unreadable one fails with the reason scenesFromFile gave.
    std::vector<companion::SceneSpec> scenes = companion::demoScenes();
    if (file) {
        std::string why;
        auto read = companion::scenesFromFile(*file, why);
        if (!read) return fail(why);
        scenes = std::move(*read);
    }
    // Tokens from the environment, never the command line (which other users can read).
    if (const char* token = std::getenv("KX_PORTAL_TOKEN"); token && *token) {
        bridge.portalToken = token;
    }
    // As with the access token, a variable that is set but empty counts as absent.
    if (const char* token = std::getenv("KX_PORTAL_REFRESH_TOKEN"); token && *token) {
        bridge.portalRefreshToken = token;
    }
    // seedContainer returns a message only on failure; nullopt means success.
    if (auto why = companion::seedContainer(bridge, scenes)) return fail(*why);
    std::printf("seeded %zu scenes into %s\n", scenes.size(),
                VNTExtensionService::sharedSpaceDirectory().value_or("").c_str());
    return 0;
}

// Waits up to 30 seconds for the bridge. Every failure is printed, one per line, and any failure
// makes the exit status 1.
int storeBridgeScenes() {
    auto failures = companion::storeBridgeScenes(std::chrono::seconds(30));
    for (const auto& failure : failures) std::fprintf(stderr, "companion: %s\n", failure.c_str());
    if (!failures.empty()) return 1;
    std::printf("stored the bridge scenes\n");
    return 0;
}

int setOrUnset(const std::vector<std::string>& args, bool unset) {
    // unset takes exactly one argument, the key, and set takes exactly two, the key and the value.
    if (args.size() != (unset ? 1u : 2u)) return usage(), 2;
    const std::string& key = args[0];
    std::optional<std::string> value;
    if (!unset) {
        value = args[1];
        // A value of "-" is replaced by one line of standard input, without its newline. An empty
        // input fails.
        if (*value == "-" && !std::getline(std::cin, *value))
            return fail("no value on standard input");
    }
    // For unset, value stays nullopt, and the same setter calls below receive it.
    VNTExtensionService service;
    using S = VNTExtensionService;
    if (key == S::kBridgeIpKey)
        service.setBridgeIpAddress(value);
    else if (key == S::kBridgeIdKey)
        service.setBridgeId(value);
    else if (key == S::kBridgeUsernameKey)
        service.setBridgeUsername(value);
    else if (key == S::kBridgeApiVersionKey)
        service.setBridgeApiVersion(value);
    else if (key == S::kPortalAddressKey)
        service.setPortalAddress(value);
    else if (key == S::kPortalTokenKey)
        service.setPortalToken(value);
    else if (key == S::kPortalRefreshTokenKey)
        service.setPortalRefreshToken(value);
    else if (key == S::kPortalEnvironmentKey) {
        // PortalEnvironment is an integer, so unset removes the key directly rather than passing
        // nullopt to the setter.
        if (!value) {
            service.userDefaults()->removeObjectForKey(key);
        } else {
            char* end = nullptr;
            long long number = std::strtoll(value->c_str(), &end, 10);
            // The whole value must parse. "2" passes, while "two" (end stops at 't'), "2x" and the
            // empty string fail.
            if (value->empty() || *end) return fail("PortalEnvironment takes an integer");
            service.setPortalEnvironment(number);
        }
    } else if (key == S::kBridgeMacKey) {
        // Legacy: only an old companion wrote it; kept here to try the migration.
        if (value)
            service.userDefaults()->setObject(*value, key);
        else
            service.userDefaults()->removeObjectForKey(key);
        // This key bypasses the service's setters, so the defaults are written out explicitly.
        service.userDefaults()->synchronize();
    } else {
        return fail("unknown key " + key);
    }
    std::printf("%s %s\n", unset ? "removed" : "set", key.c_str());
    return 0;
}

// Prints each setting on its own line, with "(none)" for an absent one. Tokens show only their
// length: a 40-character token prints "******** (40 characters)".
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
    // PortalEnvironment is always printed as a number, with no "(none)" case.
    std::printf("%-18s %lld\n", "PortalEnvironment",
                static_cast<long long>(service.portalEnvironment()));
    auto directory = VNTExtensionService::sharedSpaceDirectory();
    auto scenes = service.scenes();
    // A missing store is reported as "(no store)" rather than as a failure.
    if (!scenes) {
        std::printf("scenes             (no store)\n");
        return 0;
    }
    std::printf("scenes             %zu\n", scenes->size());
    for (const auto& scene : *scenes) {
        std::string id = scene->identifier().value_or("");
        // The identifier goes into a path only after safeIdentifier accepts it. A missing tile
        // just drops ", tile" from the line.
        bool tile = directory && companion::safeIdentifier(id) &&
                    pf::FileManager::fileExists(*directory + "/" + id + ".jpg");
        std::printf("  %-20s %-14s type %lld, %zu lights%s\n", id.c_str(),
                    scene->name().value_or("").c_str(),
                    static_cast<long long>(scene->sceneType().value_or(0)), scene->lights().size(),
                    tile ? ", tile" : "");
    }
    return 0;
}

}  // namespace

// Every command needs --container DIR first. Too few arguments or anything else in the first
// position prints the usage text and exits 2.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "--container") return usage(), 2;
    // Sets the container before creating it, so every service built later reads and writes under
    // DIR.
    pf::FileManager::setContainerDirectory(args[1]);
    if (!pf::FileManager::createDirectory(args[1])) return fail("cannot create " + args[1]);
    // Installed before dispatch, so it is in place whichever command runs.
    ui::cairo::install();
    std::string command = args[2];
    std::vector<std::string> rest(args.begin() + 3, args.end());
    if (command == "seed") return seed(rest);
    if (command == "set") return setOrUnset(rest, false);
    if (command == "unset") return setOrUnset(rest, true);
    // show and --store-bridge-scenes take no further arguments; extra ones fall through to the
    // usage text.
    if (command == "show" && rest.empty()) return show();
    if (command == "--store-bridge-scenes" && rest.empty()) return storeBridgeScenes();
    usage();
    return 2;
}
