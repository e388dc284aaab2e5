#pragma once

// The one way to obtain the current resource cache. Class operations only; callable from
// any thread.

#include <memory>

#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"

class KXBridgeResourcesReader {
public:
    KXBridgeResourcesReader() = delete;

    // Returns the cache held in memory (the very instance every reader shares, so an
    // in-place change of its resources is seen by all later readers); before the first
    // write of the process, a newly decoded copy of the stored archive; else a new empty
    // cache. Never null; a stored value that does not decode reads as an empty cache.
    static std::shared_ptr<KXBridgeResourcesCache> readBridgeResourcesCache();
};
