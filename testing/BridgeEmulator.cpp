/*
 * Emulates a bridge's REST API over a local HTTP server so tests can run against it. The
 * constructor seeds the users and lights and then starts the server. computeReply turns each
 * recorded request into a FakeReply: the current mode decides whether to answer at all, and
 * otherwise the split path goes to handle. handle routes GET reads, light state, group actions and
 * scene writes. Light and scene changes both go through applyState, which validates each member
 * and builds the success and error entries. All maps and recalled_ are guarded by mutex_, which
 * the setters and readers also take.
 */
#include "testing/BridgeEmulator.h"

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/Json.h"

namespace kxtest {

namespace {

// Builds a one-member object such as {"success": {...}} or {"error": {...}}, which is the shape of
// each element in a reply list.
pf::Value entry(std::string_view kind, pf::Dictionary body) {
    return pf::Dictionary{{std::string(kind), pf::Value(std::move(body))}};
}

pf::Value success(const std::string& address, pf::Value value) {
    return entry("success", {{address, std::move(value)}});
}

// The type numbers used here are: 1 for an unknown user, 2 for an invalid body, 3 for a missing
// resource, 6 for an unknown parameter and 7 for an invalid value.
pf::Value error(int type, const std::string& address, std::string description) {
    return entry("error",
                 {{"type", type}, {"address", address}, {"description", std::move(description)}});
}

// A whole reply made of a single error, used when a request fails before any member is applied.
pf::Value errorReply(int type, const std::string& address, std::string description) {
    return pf::Array{error(type, address, std::move(description))};
}

std::string missing(const std::string& address) {
    return "resource, " + address + ", not available";
}

// Empty segments are dropped, so "/api//u/" gives {"api","u"}. The loop runs until start passes
// size, so the last segment is kept even without a trailing slash.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// For example, {"api","u","lights","1"} from index 2 gives "/lights/1". When nothing is left, the
// result is "/".
std::string joined(const std::vector<std::string>& parts, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < parts.size(); ++i) text += "/" + parts[i];
    return text.empty() ? "/" : text;
}

// Booleans are refused even when isNumber accepts them, so true never counts as 1. Both bounds are
// inclusive: 254 passes a 0–254 check and 255 fails it.
bool inRange(const pf::Value& value, double low, double high) {
    if (!value.isNumber() || value.isBoolean()) return false;
    double number = *value.doubleValue();
    return number >= low && number <= high;
}

}  // namespace

BridgeEmulator::BridgeEmulator() : BridgeEmulator(Options{}) {}

// Lights are numbered "1" through options_.lights, and each starts off at brightness 254 in ct
// mode. The configured user is the only authorized user until addUser is called.
BridgeEmulator::BridgeEmulator(Options options) : options_(std::move(options)) {
    users_.insert(options_.user);
    for (int i = 1; i <= options_.lights; ++i) {
        lights_[std::to_string(i)] = Light{"Light " + std::to_string(i),
                                           {{"on", false},
                                            {"bri", 254},
                                            {"ct", 366},
                                            {"xy", pf::Array{0.4573, 0.41}},
                                            {"alert", "none"},
                                            {"effect", "none"},
                                            {"colormode", "ct"},
                                            {"reachable", true}}};
    }
    // The server is started only after the users and lights are seeded.
    start(std::make_unique<httplib::Server>(), options_.host, options_.port);
}

BridgeEmulator::~BridgeEmulator() { stop(); }

BridgeEmulator::Mode BridgeEmulator::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void BridgeEmulator::setMode(Mode mode, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    delay_ = delay;
}

// The cycle is Answer, Silent, Delayed, Down, then Answer again. delay_ is left unchanged, so
// Delayed uses the last delay passed to setMode.
BridgeEmulator::Mode BridgeEmulator::cycleMode() {
    std::lock_guard lock(mutex_);
    switch (mode_) {
        case Mode::Answer:
            mode_ = Mode::Silent;
            break;
        case Mode::Silent:
            mode_ = Mode::Delayed;
            break;
        case Mode::Delayed:
            mode_ = Mode::Down;
            break;
        case Mode::Down:
            mode_ = Mode::Answer;
            break;
    }
    return mode_;
}

std::string_view BridgeEmulator::modeName(Mode mode) {
    switch (mode) {
        case Mode::Answer:
            return "answer";
        case Mode::Silent:
            return "silent";
        case Mode::Delayed:
            return "delayed";
        case Mode::Down:
            return "down";
    }
    // Reached only for values outside the four enumerators.
    return "answer";
}

void BridgeEmulator::addUser(std::string user) {
    std::lock_guard lock(mutex_);
    users_.insert(std::move(user));
}

void BridgeEmulator::setLight(const std::string& id, std::string name, pf::Dictionary state) {
    std::lock_guard lock(mutex_);
    lights_[id] = Light{std::move(name), std::move(state)};
}

void BridgeEmulator::setGroup(const std::string& id, std::string name,
                              std::vector<std::string> lights) {
    std::lock_guard lock(mutex_);
    groups_[id] = Group{std::move(name), std::move(lights)};
}

void BridgeEmulator::setScene(const std::string& id, std::string name,
                              std::map<std::string, pf::Dictionary> lightStates) {
    std::lock_guard lock(mutex_);
    Scene scene{std::move(name), {}, std::move(lightStates)};
    // The light list is built from the state map's keys, so it follows string order; "10", for
    // example, comes before "2".
    for (const auto& [light, state] : scene.lightStates) scene.lights.push_back(light);
    scenes_[id] = std::move(scene);
}

std::optional<pf::Dictionary> BridgeEmulator::lightState(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = lights_.find(id);
    if (it == lights_.end()) return std::nullopt;
    return it->second.state;
}

std::optional<pf::Dictionary> BridgeEmulator::sceneLightState(const std::string& sceneId,
                                                              const std::string& lightId) const {
    std::lock_guard lock(mutex_);
    auto scene = scenes_.find(sceneId);
    if (scene == scenes_.end()) return std::nullopt;
    auto state = scene->second.lightStates.find(lightId);
    if (state == scene->second.lightStates.end()) return std::nullopt;
    return state->second;
}

std::vector<std::string> BridgeEmulator::sceneIds() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& [id, scene] : scenes_) ids.push_back(id);
    return ids;
}

std::vector<std::string> BridgeEmulator::recalledScenes() const {
    std::lock_guard lock(mutex_);
    return recalled_;
}

std::optional<FakeReply> BridgeEmulator::computeReply(const RecordedRequest& request) {
    auto path = split(request.path);
    if (path.empty() || path[0] != "api") return std::nullopt;  // the fallback answers
    std::lock_guard lock(mutex_);
    // Silent and Down return before handle runs, so no state changes in those modes. Delayed
    // applies the change at once and only holds the reply back by delay_.
    switch (mode_) {
        case Mode::Silent:
            return FakeReply::silence();
        case Mode::Down:
            return FakeReply::closeConnection();
        case Mode::Answer:
        case Mode::Delayed:
            break;
    }
    pf::Value reply = handle(request.method, path, request.body);
    // If writing the JSON fails, the body sent is "[]".
    FakeReply answer = FakeReply::json(pf::json::write(reply).value_or("[]"));
    if (mode_ == Mode::Delayed) answer.after(delay_);
    return answer;
}

// Answers one call below "/api" with the lock held. path[0] is "api", path[1] the user.
pf::Value BridgeEmulator::handle(const std::string& method, const std::vector<std::string>& path,
                                 const std::string& body) {
    // The address leaves out "api" and the user. For example, /api/u/lights/1/state gives
    // "/lights/1/state", which then appears in every reply entry.
    const std::string address = joined(path, 2);
    // Also covers a bare /api with no user segment. path[1] is read only when the size check has
    // already passed.
    if (path.size() < 2 || !users_.count(path[1])) {
        return errorReply(1, address, "unauthorized user");
    }
    std::vector<std::string> rest(path.begin() + 2, path.end());
    const std::string resource = rest.empty() ? "" : rest[0];

    std::optional<pf::Dictionary> changes;
    // Only PUT bodies are parsed. A body that is not an object, such as a JSON array, fails with
    // type 2 before any routing. changes is set exactly when the method is PUT, which the PUT
    // branches below rely on when they dereference it.
    if (method == "PUT") {
        auto parsed = pf::json::read(body);
        if (!parsed || !parsed->dictionary()) {
            return errorReply(2, address, "body contains invalid json");
        }
        changes = *parsed->dictionary();
    }

    if (method == "GET") {
        // /api/<user> on its own returns the whole datastore. Scenes come without their light
        // states, and schedules is always empty.
        if (rest.empty()) {
            pf::Dictionary lights, groups, scenes;
            for (const auto& [id, light] : lights_) lights.emplace(id, lightJson(id, light));
            for (const auto& [id, group] : groups_) groups.emplace(id, groupJson(id, group));
            for (const auto& [id, scene] : scenes_) scenes.emplace(id, sceneJson(id, scene, false));
            return pf::Dictionary{{"lights", lights},
                                  {"groups", groups},
                                  {"config", configJson()},
                                  {"scenes", scenes},
                                  {"schedules", pf::Dictionary{}}};
        }
        if (rest.size() == 1 && resource == "config") return configJson();
        if (rest.size() == 1 && resource == "lights") {
            pf::Dictionary all;
            for (const auto& [id, light] : lights_) all.emplace(id, lightJson(id, light));
            return all;
        }
        if (rest.size() == 1 && resource == "groups") {
            pf::Dictionary all;
            for (const auto& [id, group] : groups_) all.emplace(id, groupJson(id, group));
            return all;
        }
        if (rest.size() == 1 && resource == "scenes") {
            pf::Dictionary all;
            for (const auto& [id, scene] : scenes_) all.emplace(id, sceneJson(id, scene, false));
            return all;
        }
        if (rest.size() == 2 && resource == "lights") {
            auto it = lights_.find(rest[1]);
            if (it != lights_.end()) return lightJson(it->first, it->second);
        }
        if (rest.size() == 2 && resource == "groups") {
            // Group "0" is never stored; it is built on demand from every light.
            if (rest[1] == "0") return groupJson("0", Group{"Lightset 0", groupLights("0")});
            auto it = groups_.find(rest[1]);
            if (it != groups_.end()) return groupJson(it->first, it->second);
        }
        if (rest.size() == 2 && resource == "scenes") {
            auto it = scenes_.find(rest[1]);
            if (it != scenes_.end()) return sceneJson(it->first, it->second, true);
        }
        // Any unknown GET path or id falls through to a type 3 error.
        return errorReply(3, address, missing(address));
    }

    if (method == "PUT" && rest.size() == 3 && resource == "lights" && rest[2] == "state") {
        auto it = lights_.find(rest[1]);
        if (it == lights_.end()) return errorReply(3, address, missing("/lights/" + rest[1]));
        // Each member is checked on its own, so valid members are applied even when other members
        // in the same body fail.
        return applyState(it->second.state, *changes, address);
    }

    if (method == "PUT" && rest.size() == 3 && resource == "groups" && rest[2] == "action") {
        if (rest[1] != "0" && !groups_.count(rest[1])) {
            return errorReply(3, address, missing("/groups/" + rest[1]));
        }
        pf::Array replies;
        // A scene member turns the call into a recall, and every other member in that body is
        // ignored.
        if (auto scene = changes->find("scene"); scene != changes->end()) {
            const std::string* sceneId = scene->second.string();
            // A scene value that is not a string takes the not-found path, with an empty id in the
            // description.
            auto stored = sceneId ? scenes_.find(*sceneId) : scenes_.end();
            if (stored == scenes_.end()) {
                return errorReply(3, address + "/scene",
                                  missing("/scenes/" + (sceneId ? *sceneId : std::string())));
            }
            // A recall sets each light of the scene that is in the group to its stored state.
            auto members = groupLights(rest[1]);
            for (const auto& [lightId, state] : stored->second.lightStates) {
                auto light = lights_.find(lightId);
                if (light == lights_.end()) continue;
                // Scene lights outside the group are skipped, and so are scene lights the bridge
                // no longer has.
                if (std::find(members.begin(), members.end(), lightId) == members.end()) continue;
                applyState(light->second.state, state, "/lights/" + lightId + "/state");
            }
            recalled_.push_back(*sceneId);
            replies.push_back(success(address + "/scene", *sceneId));
            return replies;
        }
        pf::Dictionary groupState;
        // The body is first applied to a throwaway dictionary just to get the reply entries. The
        // member lights change only if no entry is an error, so a group call is all-or-nothing,
        // unlike a light call.
        pf::Value result = applyState(groupState, *changes, address);
        bool anyError = false;
        for (const auto& item : *result.array()) anyError = anyError || item.find("error");
        if (!anyError) {
            for (const auto& lightId : groupLights(rest[1])) {
                if (auto light = lights_.find(lightId); light != lights_.end()) {
                    // The empty address makes applyState skip building replies; the entries
                    // returned to the caller are the ones from the throwaway pass.
                    applyState(light->second.state, *changes, "");
                }
            }
        }
        return result;
    }

    if (method == "PUT" && rest.size() == 2 && resource == "scenes") {
        // operator[] creates the scene when the id is new, so a PUT to an unknown scene id stores
        // a new scene rather than failing.
        Scene& scene = scenes_[rest[1]];
        pf::Array replies;
        if (auto name = changes->find("name"); name != changes->end() && name->second.string()) {
            scene.name = *name->second.string();
            replies.push_back(success(address + "/name", scene.name));
        }
        if (auto lights = changes->find("lights");
            lights != changes->end() && lights->second.array()) {
            // A new light list discards every stored state, and the states are then captured again
            // from the lights as they are now.
            scene.lights.clear();
            scene.lightStates.clear();
            for (const auto& id : *lights->second.array()) {
                const std::string* lightId = id.string();
                if (!lightId) continue;
                scene.lights.push_back(*lightId);
                // The bridge stores what the light shows now: on, brightness and the colour
                // of its colour mode.
                if (auto light = lights_.find(*lightId); light != lights_.end()) {
                    const pf::Dictionary& now = light->second.state;
                    pf::Dictionary stored;
                    auto mode = now.find("colormode");
                    // If there is no colormode, "ct" is assumed. A light in "hs" mode stores on,
                    // bri, hue and sat; a light in "xy" mode stores on, bri and xy.
                    std::string colour =
                        mode != now.end() && mode->second.string() ? *mode->second.string() : "ct";
                    for (const char* key : {"on", "bri", "ct", "xy", "hue", "sat"}) {
                        std::string k = key;
                        bool wanted = k == "on" || k == "bri" || k == colour ||
                                      (colour == "hs" && (k == "hue" || k == "sat"));
                        if (auto it = now.find(k); wanted && it != now.end())
                            stored.emplace(k, it->second);
                    }
                    scene.lightStates[*lightId] = stored;
                }
            }
            // Ids that are not strings are skipped, but the reply echoes the list exactly as it
            // was sent.
            replies.push_back(success(address + "/lights", lights->second));
        }
        return replies;
    }

    if (method == "PUT" && rest.size() == 5 && resource == "scenes" && rest[2] == "lights" &&
        rest[4] == "state") {
        auto scene = scenes_.find(rest[1]);
        if (scene == scenes_.end()) return errorReply(3, address, missing("/scenes/" + rest[1]));
        if (!lights_.count(rest[3])) return errorReply(3, address, missing("/lights/" + rest[3]));
        // operator[] starts an empty stored state when the scene had none for this light.
        auto& stored = scene->second.lightStates[rest[3]];
        // A stored state holds one colour: a new one replaces the others.
        for (const auto& [key, colours] :
             std::map<std::string, std::vector<std::string>>{{"ct", {"xy", "hue", "sat"}},
                                                             {"xy", {"ct", "hue", "sat"}},
                                                             {"hue", {"ct", "xy"}},
                                                             {"sat", {"ct", "xy"}}}) {
            // For example, a body with "xy" erases the stored ct, hue and sat before being
            // applied. hue and sat never erase each other.
            if (!changes->count(key)) continue;
            for (const auto& other : colours) stored.erase(other);
        }
        // The light is added to the scene's list when it is missing, so a later GET shows it.
        if (std::find(scene->second.lights.begin(), scene->second.lights.end(), rest[3]) ==
            scene->second.lights.end()) {
            scene->second.lights.push_back(rest[3]);
        }
        // Increment keys adjust the stored scene state in the same way they adjust a light's
        // state.
        return applyState(stored, *changes, address);
    }

    // Every other method and path ends here, for example any DELETE or POST.
    return errorReply(3, address, missing(address));
}

// Applies the members of a light-state body to the state and returns the reply entries. An
// empty address applies without building replies.
pf::Value BridgeEmulator::applyState(pf::Dictionary& state, const pf::Dictionary& changes,
                                     const std::string& address) {
    pf::Array replies;
    // Members are handled in dictionary order, and each one yields exactly one entry: error 6 for
    // an unknown key, error 7 for a bad value, and a success otherwise.
    for (const auto& [key, value] : changes) {
        const std::string at = address + "/" + key;
        bool valid = true;
        if (key == "on") {
            valid = value.isBoolean();
        } else if (key == "bri" || key == "sat") {
            valid = inRange(value, 0, 254);
        } else if (key == "hue") {
            valid = inRange(value, 0, 65535);
        } else if (key == "ct") {
            valid = inRange(value, 153, 500);
        } else if (key == "transitiontime") {
            valid = inRange(value, 0, 65535);
        } else if (key == "xy") {
            valid = value.array() && value.count() == 2 && inRange(*value.at(0), 0, 1) &&
                    inRange(*value.at(1), 0, 1);
        } else if (key == "alert" || key == "effect") {
            valid = value.isString();
        } else if (key == "bri_inc" || key == "sat_inc" || key == "ct_inc" || key == "hue_inc") {
            // Increments are only bounded loosely at this point; the result is clamped to the
            // target's range when it is applied.
            valid = inRange(value, -65535, 65535);
        } else {
            replies.push_back(error(6, at, "parameter, " + key + ", not available"));
            continue;
        }
        if (!valid) {
            replies.push_back(
                error(7, at, "invalid value, " + value.description() + ", for parameter, " + key));
            continue;
        }
        // transitiontime is validated and acknowledged but never stored.
        if (key == "transitiontime") {
            // Not part of the state.
        } else if (key.ends_with("_inc")) {
            // Strips the "_inc" suffix: bri 250 plus bri_inc 10 clamps 260 to 254, and ct 160 plus
            // ct_inc -20 clamps to 153. A missing or non-numeric current value counts as 0, and
            // the stored result is an integer. Increments leave colormode unchanged.
            std::string target = key.substr(0, key.size() - 4);
            auto current = state.find(target);
            double base = current != state.end() ? current->second.doubleValue().value_or(0) : 0;
            double limit = target == "hue" ? 65535 : target == "ct" ? 500 : 254;
            double low = target == "ct" ? 153 : 0;
            state[target] =
                static_cast<std::int64_t>(std::clamp(base + *value.doubleValue(), low, limit));
        } else {
            state[key] = value;
            if (key == "ct") state["colormode"] = "ct";
            if (key == "xy") state["colormode"] = "xy";
            if (key == "hue" || key == "sat") state["colormode"] = "hs";
        }
        // The success entry echoes the sent value, so for an increment it is the increment itself,
        // not the clamped result.
        replies.push_back(success(at, value));
    }
    return replies;
}

pf::Value BridgeEmulator::lightJson(const std::string& id, const Light& light) const {
    return pf::Dictionary{{"state", light.state},
                          {"type", "Extended color light"},
                          {"name", light.name},
                          {"modelid", "CVC201"},
                          {"manufacturername", "Corvane"},
                          {"uniqueid", "0a:11:22:01:00:00:00:" + id + "-0b"},
                          {"swversion", "66009461"}};
}

// The action mirrors the first member light's state without reachable. An empty group, or one
// whose first light is missing, gets an empty action.
pf::Value BridgeEmulator::groupJson(const std::string& /*id*/, const Group& group) const {
    pf::Array lights;
    for (const auto& light : group.lights) lights.push_back(light);
    pf::Dictionary action;
    if (!group.lights.empty()) {
        if (auto first = lights_.find(group.lights.front()); first != lights_.end()) {
            action = first->second.state;
            action.erase("reachable");
        }
    }
    return pf::Dictionary{
        {"name", group.name}, {"lights", lights}, {"type", "LightGroup"}, {"action", action}};
}

pf::Value BridgeEmulator::sceneJson(const std::string& /*id*/, const Scene& scene,
                                    bool withStates) const {
    pf::Array lights;
    for (const auto& light : scene.lights) lights.push_back(light);
    // Every scene reports the configured user as its owner and version 2, whichever user wrote it.
    pf::Dictionary json{
        {"name", scene.name}, {"lights", lights}, {"owner", options_.user},      {"recycle", false},
        {"locked", false},    {"version", 2},     {"appdata", pf::Dictionary{}}, {"picture", ""}};
    if (withStates) {
        pf::Dictionary states;
        for (const auto& [light, state] : scene.lightStates) states.emplace(light, state);
        json.emplace("lightstates", states);
    }
    return json;
}

pf::Value BridgeEmulator::configJson() const {
    pf::Dictionary whitelist;
    // Every authorized user appears in the whitelist, each with the same fixed entry.
    for (const auto& user : users_) {
        whitelist.emplace(user, pf::Dictionary{{"name", "kx#emulator"},
                                               {"create date", "2026-01-01T00:00:00"},
                                               {"last use date", "2026-01-01T00:00:00"}});
    }
    return pf::Dictionary{{"name", options_.name},
                          {"bridgeid", options_.bridgeId},
                          {"mac", "0a:11:22:0a:1b:2c"},
                          {"ipaddress", options_.host},
                          {"netmask", "255.0.0.0"},
                          {"gateway", options_.host},
                          {"dhcp", false},
                          {"apiversion", options_.apiVersion},
                          {"swversion", options_.swVersion},
                          {"linkbutton", false},
                          {"portalservices", false},
                          {"zigbeechannel", 15},
                          {"modelid", "CVQ002"},
                          {"timezone", "Europe/Amsterdam"},
                          {"whitelist", whitelist}};
}

std::vector<std::string> BridgeEmulator::groupLights(const std::string& id) const {
    // "0" means every light. An unknown id yields no lights, so a group action on it changes
    // nothing.
    if (id == "0") {
        std::vector<std::string> all;
        for (const auto& [lightId, light] : lights_) all.push_back(lightId);
        return all;
    }
    auto group = groups_.find(id);
    return group == groups_.end() ? std::vector<std::string>{} : group->second.lights;
}

}  // namespace kxtest
