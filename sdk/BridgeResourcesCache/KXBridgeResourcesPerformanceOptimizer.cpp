/*
 * Keeps one process-wide holder and guards its snapshot pointer with a mutex, so a read gets
 * either the old or the new cache.
 */
#include "sdk/BridgeResourcesCache/KXBridgeResourcesPerformanceOptimizer.h"

std::shared_ptr<KXBridgeResourcesPerformanceOptimizer>
KXBridgeResourcesPerformanceOptimizer::sharedInstance() {
    // A function-local static is initialized once, even when first called from several threads at
    // once, so every caller shares one instance.
    static const auto instance = std::make_shared<KXBridgeResourcesPerformanceOptimizer>();
    return instance;
}

std::shared_ptr<const KXBridgeResourcesCache>
KXBridgeResourcesPerformanceOptimizer::bridgeResourcesCache() const {
    std::lock_guard lock(mutex_);
    return cache_;
}

void KXBridgeResourcesPerformanceOptimizer::setBridgeResourcesCache(
    std::shared_ptr<const KXBridgeResourcesCache> cache) {
    std::lock_guard lock(mutex_);
    cache_.swap(cache);  // the old snapshot is released after unlocking
}
