#pragma once

// A container as the companion app leaves it, for the demo, the end-to-end tests and the
// benchmark: the bridge settings, optionally the portal tokens, and six scenes (the last one
// the all-off scene) with two lights each and a JPEG tile each. Writes into the current
// container (pf::FileManager's). Main thread only.

#include <optional>
#include <string>
#include <vector>

namespace widgethost {

struct DemoSeed {
    std::string bridgeAddress;  // "<host>:<port>"
    std::string bridgeId = "0017884FFFE12345";
    std::string bridgeUsername = "widgetuser";
    std::string bridgeApiVersion = "1.10.0";
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
};

// The demo scenes' identifiers, in store order.
std::vector<std::string> demoSceneIdentifiers();

// Writes the settings, scenes and tiles; false when the store could not be written.
bool seedDemoContainer(const DemoSeed& seed);

}  // namespace widgethost
