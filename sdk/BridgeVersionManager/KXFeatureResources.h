#pragma once

// The built-in feature table: 26 rows, each naming a bridge software version
// ("swversion", rows 10 to 26 only) or only an API level ("api_level"), and the
// serializer version of every resource kind ("features", e.g. "LightAPI7").
// Stateless; any thread.

#include <vector>

#include "platform/Value.h"

class KXFeatureResources {
public:
    KXFeatureResources() = delete;

    // Returns a new list of new rows, in table order, on every call.
    static std::vector<pf::Dictionary> getBridgeFeatureList();
};
