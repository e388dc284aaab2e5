#pragma once

// Holds the process's current resource cache in memory, so that reads after the first
// write cost no decoding. One process-wide instance; only KXBridgeResourcesReader and
// KXBridgeResourcesWriter use it. A read and a replacement never tear: a reader gets
// either the old or the new snapshot.

#include <memory>
#include <mutex>

#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"

class KXBridgeResourcesPerformanceOptimizer {
public:
    // Returns the process-wide instance, created on first use.
    static std::shared_ptr<KXBridgeResourcesPerformanceOptimizer> sharedInstance();

    KXBridgeResourcesPerformanceOptimizer() = default;
    KXBridgeResourcesPerformanceOptimizer(const KXBridgeResourcesPerformanceOptimizer&) = delete;
    KXBridgeResourcesPerformanceOptimizer& operator=(const KXBridgeResourcesPerformanceOptimizer&) =
        delete;

    // Returns the held snapshot (the instance itself, not a copy); null before the first
    // write of the process.
    std::shared_ptr<const KXBridgeResourcesCache> bridgeResourcesCache() const;
    // Replaces the held snapshot. Tests pass null to stand for a fresh process.
    void setBridgeResourcesCache(std::shared_ptr<const KXBridgeResourcesCache> cache);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const KXBridgeResourcesCache> cache_;  // guarded by mutex_
};
