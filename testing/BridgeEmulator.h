#pragma once

// A stateful bridge for tests, the widget host and the demo: plain HTTP on loopback (see
// FakeServer) answering the bridge's REST calls from state it keeps: whitelisted users,
// lights with their state, group "0" and stored groups, scenes stored by PUT and recalled by a
// group action, and the configuration. Replies are the bridge's arrays of "success" and
// "error" entries (type 1 "unauthorized user", 2 invalid JSON, 3 missing resource, 6 unknown
// parameter, 7 invalid value). A mode makes it answer, stay silent, answer late or drop every
// connection. Thread-safe; serving runs on the server's threads.
//
// Example:
//   kxtest::BridgeEmulator bridge;  // user "kxtestuser", lights "1" to "3"
//   config.setIpaddress(bridge.address());
//   bridge.setMode(kxtest::BridgeEmulator::Mode::Silent);

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"
#include "testing/FakeServer.h"

namespace kxtest {

class BridgeEmulator : public FakeServer {
public:
    enum class Mode {
        Answer,   // answers at once
        Silent,   // never answers; nothing changes
        Delayed,  // changes its state at once, answers after the delay
        Down,     // drops every connection before answering; nothing changes
    };

    struct Options {
        std::string host = "127.0.0.1";  // a loopback address
        int port = 0;                    // 0: the kernel's choice
        std::string user = "kxtestuser";
        int lights = 3;  // lights "1" to N, off, at ct 366
        std::string name = "Emulated bridge";
        std::string bridgeId = "0A1122FFFE0A1B2C";
        std::string apiVersion = "1.16.0";
        std::string swVersion = "01036659";
    };

    BridgeEmulator();
    explicit BridgeEmulator(Options options);
    ~BridgeEmulator() override;

    // "<host>:<port>", as a bridge configuration holds the address.
    std::string address() const { return hostAndPort(); }

    Mode mode() const;
    // The delay applies to Delayed (3 s unless given: longer than the widget's time-out).
    void setMode(Mode mode, std::chrono::milliseconds delay = std::chrono::seconds(3));
    // Answer -> Silent -> Delayed -> Down -> Answer; returns the new mode.
    Mode cycleMode();
    static std::string_view modeName(Mode mode);

    void addUser(std::string user);
    // Adds or replaces a light with its state (the bridge's state members).
    void setLight(const std::string& id, std::string name, pf::Dictionary state);
    void setGroup(const std::string& id, std::string name, std::vector<std::string> lights);
    // Stores a scene as a PUT of the scene and of each light state would.
    void setScene(const std::string& id, std::string name,
                  std::map<std::string, pf::Dictionary> lightStates);

    // The state members of a light; none for an unknown light.
    std::optional<pf::Dictionary> lightState(const std::string& id) const;
    // The stored state of one light of a scene; none when either is unknown.
    std::optional<pf::Dictionary> sceneLightState(const std::string& sceneId,
                                                  const std::string& lightId) const;
    std::vector<std::string> sceneIds() const;
    // The identifiers recalled so far, in order.
    std::vector<std::string> recalledScenes() const;

protected:
    std::optional<FakeReply> computeReply(const RecordedRequest& request) override;

private:
    struct Light {
        std::string name;
        pf::Dictionary state;
    };
    struct Group {
        std::string name;
        std::vector<std::string> lights;
    };
    struct Scene {
        std::string name;
        std::vector<std::string> lights;
        std::map<std::string, pf::Dictionary> lightStates;
    };

    pf::Value handle(const std::string& method, const std::vector<std::string>& path,
                     const std::string& body);
    pf::Value applyState(pf::Dictionary& state, const pf::Dictionary& changes,
                         const std::string& address);
    pf::Value lightJson(const std::string& id, const Light& light) const;
    pf::Value groupJson(const std::string& id, const Group& group) const;
    pf::Value sceneJson(const std::string& id, const Scene& scene, bool withStates) const;
    pf::Value configJson() const;
    std::vector<std::string> groupLights(const std::string& id) const;

    const Options options_;
    mutable std::mutex mutex_;
    Mode mode_ = Mode::Answer;               // guarded by mutex_
    std::chrono::milliseconds delay_{3000};  // guarded by mutex_
    std::set<std::string> users_;            // guarded by mutex_
    std::map<std::string, Light> lights_;    // guarded by mutex_
    std::map<std::string, Group> groups_;    // guarded by mutex_
    std::map<std::string, Scene> scenes_;    // guarded by mutex_
    std::vector<std::string> recalled_;      // guarded by mutex_
};

}  // namespace kxtest
