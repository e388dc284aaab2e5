/*
 * Runs the fake bridge on an httplib server and steps in before the script for one kind of
 * request. The request must be a PUT to "/api/<user>/config" whose JSON object gives a listed
 * boolean field as some other type. Such a change gets a per-member array of success and error
 * entries. Any other request, or a config PUT whose listed fields are all booleans, returns
 * nullopt and gets the scripted reply.
 */
#include "testing/FakeBridge.h"

#include <httplib.h>

#include <array>

#include "platform/Json.h"

namespace kxtest {

namespace {

// The configuration's fields that the bridge documents as booleans.
constexpr std::array<std::string_view, 3> kBooleanConfigFields = {"linkbutton", "dhcp",
                                                                  "portalservices"};

bool isConfigPath(std::string_view path) {
    // "/api/<user>/config"
    if (!path.starts_with("/api/") || !path.ends_with("/config")) return false;
    // 5 is the length of "/api/" and 7 the length of "/config". For example, "/api/u1/config" (14
    // characters) gives substr(5, 2), which is "u1".
    const std::string_view user = path.substr(5, path.size() - 5 - 7);
    // A user segment that is empty or holds further segments is refused. For example,
    // "/api/u/lights/config" gives "u/lights", which is not the config path.
    return !user.empty() && user.find('/') == std::string_view::npos;
}

}  // namespace

FakeBridge::FakeBridge() { start(std::make_unique<httplib::Server>()); }

FakeBridge::FakeBridge(std::string host, int port) {
    start(std::make_unique<httplib::Server>(), std::move(host), port);
}

FakeBridge::~FakeBridge() { stop(); }

std::string FakeBridge::url(std::string_view path) const {
    return "http://" + hostAndPort() + std::string(path);
}

// A bridge answers each member of a configuration change on its own: a boolean field given as
// a number (or anything else) is error 7 and is not applied; the other members succeed.
std::optional<FakeReply> FakeBridge::computeReply(const RecordedRequest& request) {
    // Only config PUTs whose body reads as a JSON object are checked; returning nullopt leaves the
    // request to the script.
    if (request.method != "PUT" || !isConfigPath(request.path)) return std::nullopt;
    const std::optional<pf::Value> body = pf::json::read(request.body);
    const pf::Dictionary* members = body ? body->dictionary() : nullptr;
    if (!members) return std::nullopt;
    // True only for a listed boolean field whose value is not a JSON boolean; any other key
    // passes, whatever its value.
    auto wrongType = [](const std::string& key, const pf::Value& value) {
        for (std::string_view field : kBooleanConfigFields) {
            if (key == field) return !value.isBoolean();
        }
        return false;
    };
    bool refused = false;
    pf::Array entries;
    for (const auto& [key, value] : *members) {
        const std::string address = "/config/" + key;
        if (wrongType(key, value)) {
            refused = true;
            entries.push_back(pf::Dictionary{
                {"error", pf::Dictionary{{"type", 7},
                                         {"address", address},
                                         {"description", "invalid value, " + value.description() +
                                                             ", for parameter, " + key}}}});
        } else {
            entries.push_back(pf::Dictionary{{"success", pf::Dictionary{{address, value}}}});
        }
    }
    // When no member is refused the script answers, so a test can still script the reply to a
    // well-typed change.
    if (!refused) return std::nullopt;
    // For example, {"dhcp":1,"name":"x"} gives
    // [{"error":{"type":7,"address":"/config/dhcp",...}},{"success":{"/config/name":"x"}}], listed
    // in the dictionary's iteration order.
    return FakeReply::json(*pf::json::write(pf::Value(entries)));
}

}  // namespace kxtest
