#pragma once

// The one way to obtain the current resource cache. Class operations only; callable from
// any thread.

#include <memory>

#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"

class KXBridgeResourcesReader {
public:
    KXBridgeResourcesReader() = delete;

    // Returns the cache held in memory (the instance every reader shares; it never changes,
    // a write installs another); before the first write of the process, a newly decoded
    // copy of the stored archive; else a new empty cache. Never null; a stored value that
    // does not decode reads as an empty cache. To change the cache, write a changed copy().
    static std::shared_ptr<const KXBridgeResourcesCache> readBridgeResourcesCache();
};
