#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"

#include <mutex>
#include <optional>
#include <utility>

#include "logging/KXLogging.h"
#include "platform/DispatchQueue.h"
#include "platform/KeyedArchiver.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesPerformanceOptimizer.h"

namespace {

// Puts archives into the user defaults one at a time, in write order. Only the newest
// archive not yet taken by the queue is kept: an older one would be overwritten at once.
class CacheStore : public std::enable_shared_from_this<CacheStore> {
public:
    static std::shared_ptr<CacheStore> shared() {
        static const auto store = std::make_shared<CacheStore>();
        return store;
    }

    CacheStore() : queue_(pf::DispatchQueue::createSerial("kx.bridgeResourcesCache.store")) {}

    // Installs the cache in memory and queues its archive, both under one lock, so the
    // order of snapshots in memory is the order of archives on disk.
    void publish(std::shared_ptr<KXBridgeResourcesCache> cache, pf::Data archive) {
        auto defaults = pf::UserDefaults::standard();
        std::lock_guard lock(mutex_);
        KXBridgeResourcesPerformanceOptimizer::sharedInstance()->setBridgeResourcesCache(
            std::move(cache));
        const bool queued = pending_.has_value();
        pending_ = Pending{std::move(archive), std::move(defaults)};
        if (!queued) queue_->async([self = shared_from_this()] { self->storePending(); });
    }

    void waitUntilStored() {
        queue_->sync([] {});
    }

private:
    struct Pending {
        pf::Data archive;
        std::shared_ptr<pf::UserDefaults> defaults;
    };

    void storePending() {
        std::optional<Pending> pending;
        {
            std::lock_guard lock(mutex_);
            pending = std::exchange(pending_, std::nullopt);
        }
        if (!pending) return;
        if (!pending->defaults->setObject(pf::Value(std::move(pending->archive)),
                                          kKXBridgeResourcesCacheDefaultsKey)) {
            KX_LOG(kLGLogFlagError, "kxBridgeResourcesCache could not be stored in %@",
                   pending->defaults->filePath());
        }
    }

    const std::shared_ptr<pf::DispatchQueue> queue_;
    std::mutex mutex_;
    std::optional<Pending> pending_;  // guarded by mutex_
};

}  // namespace

bool KXBridgeResourcesWriter::writeBridgeResourcesCache(
    const std::shared_ptr<KXBridgeResourcesCache>& cache, pf::ErrorPtr* nsErrorPtr) {
    if (!cache || !cache->isValid()) {
        KX_LOG(kLGLogFlagError, "kxBridgeResourcesCache is inValid:%@",
               nsErrorPtr ? *nsErrorPtr : pf::ErrorPtr());
        return false;
    }
    // Archived here, not on the queue: callers go on changing the resources in place, and
    // a failure must reach the caller.
    pf::ErrorPtr error;
    auto archive = pf::KeyedArchiver::archivedDataWithRootObject(cache, &error);
    if (!archive) {
        KX_LOG(kLGLogFlagError, "kxBridgeResourcesCache could not be archived:%@", error);
        if (nsErrorPtr) *nsErrorPtr = std::move(error);
        return false;
    }
    CacheStore::shared()->publish(cache, std::move(*archive));
    return true;
}

void KXBridgeResourcesWriter::waitUntilStored() { CacheStore::shared()->waitUntilStored(); }
