#pragma once

// What the companion app leaves in the app group's container and on the bridge, for the
// companion tool, the demo and the end-to-end tests: the bridge settings, the portal tokens
// (encrypted), the scenes with a JPEG tile each, and each scene's "-on-0" and "-off-0" scene
// stored on the bridge. Works on the current container (pf::FileManager's). Main thread only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace companion {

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

struct BridgeSettings {
    std::string ipAddress = "127.0.0.1:8080";
    std::string bridgeId = "0A1122FFFE0A1B2C";
    std::string username = "kxtestuser";
    std::string apiVersion = "1.16.0";
    std::optional<std::string> portalToken;
    std::optional<std::string> portalRefreshToken;
};

// The identifier names the tile's file: false when it is empty or holds "/", "\" or "..".
bool safeIdentifier(const std::string& identifier);

// Six scenes on lights "1" to "3" (the bridge emulator's): four scenes, a light recipe and,
// last, the all-off scene.
std::vector<SceneSpec> demoScenes();

// Reads the scenes of a JSON file: an array of objects with "identifier", "name",
// "sceneType", "baseObjectId", "thumbnail" and "lights" (objects with "identifier", "on",
// "brightness", "x", "y", "ct", "mslGroupId"). Members of the wrong kind and unsafe
// identifiers are refused with the reason in `why`.
std::optional<std::vector<SceneSpec>> scenesFromFile(const std::string& path, std::string& why);

// Writes the settings and the tokens (those given), and replaces the stored scenes and their
// tiles with these. Returns the reason of a failure, or none.
std::optional<std::string> seedContainer(const BridgeSettings& bridge,
                                         const std::vector<SceneSpec>& scenes);

// Removes every stored scene and its tile, as the companion app does when the user removes
// them all. Returns the reason of a failure, or none.
std::optional<std::string> removeScenes();

// Stores on the bridge of the container's settings, for each stored scene with lights other
// than the all-off scene, the scene "<identifier>-on-0" holding each light's stored state and
// the scene "<off tag>-off-0" switching them off, as the widget recalls them. Runs the main
// run loop until every request has ended or the time-out. Returns one line per failure
// (nothing when all were stored).
std::vector<std::string> storeBridgeScenes(std::chrono::milliseconds timeout);

}  // namespace companion
