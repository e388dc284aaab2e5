#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"

#include "platform/KeyedUnarchiver.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesPerformanceOptimizer.h"

std::shared_ptr<const KXBridgeResourcesCache> KXBridgeResourcesReader::readBridgeResourcesCache() {
    if (auto held =
            KXBridgeResourcesPerformanceOptimizer::sharedInstance()->bridgeResourcesCache()) {
        return held;
    }
    // The stored archive is decoded anew on each read until the first write of the process
    // installs a snapshot in memory.
    registerBridgeResourcesCacheClasses();
    if (auto data = pf::UserDefaults::standard()->dataForKey(kKXBridgeResourcesCacheDefaultsKey)) {
        if (auto cache = pf::KeyedUnarchiver::unarchivedObjectOfClass<KXBridgeResourcesCache>(
                "KXBridgeResourcesCache", *data)) {
            return cache;
        }
    }
    return std::make_shared<KXBridgeResourcesCache>();
}
