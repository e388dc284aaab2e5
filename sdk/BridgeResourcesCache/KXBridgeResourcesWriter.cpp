#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "logging/KXLogging.h"
#include "platform/DispatchQueue.h"
#include "platform/KeyedArchiver.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesPerformanceOptimizer.h"

namespace {

bool isWritableText(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (c == '\0') return false;
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    return ascii || pf::text::isValidUtf8(text);  // ASCII: nearly every text of a bridge
}

// True when the binary property list of the archive tree can be written: its strings and
// keys are UTF-8 without zero characters (the archiver has already refused cycles, deep
// graphs and null placeholders). Checked on the caller's thread, so that the caller learns of
// every archive that cannot be stored.
bool isWritableTree(const pf::Value& node) {
    if (const std::string* text = node.string()) return isWritableText(*text);
    if (const pf::Array* items = node.array()) {
        for (const pf::Value& item : *items) {
            if (!isWritableTree(item)) return false;
        }
    } else if (const pf::Dictionary* members = node.dictionary()) {
        for (const auto& [key, member] : *members) {
            if (!isWritableText(key) || !isWritableTree(member)) return false;
        }
    }
    return true;
}

// Writes archives into the user defaults one at a time, in write order. Only the newest
// archive not yet taken by the queue is kept: an older one would be overwritten at once.
class CacheStore : public std::enable_shared_from_this<CacheStore> {
public:
    static std::shared_ptr<CacheStore> shared() {
        static const auto store = std::make_shared<CacheStore>();
        return store;
    }

    CacheStore() : queue_(pf::DispatchQueue::createSerial("kx.bridgeResourcesCache.store")) {}

    // Queues the archive tree, then installs the cache in memory, both under one lock, so
    // the order of snapshots in memory is the order of archives on disk.
    void publish(std::shared_ptr<const KXBridgeResourcesCache> cache, pf::Value tree) {
        auto defaults = pf::UserDefaults::standard();
        std::lock_guard lock(mutex_);
        const bool queued = pending_.has_value();
        pending_ = Pending{std::move(tree), std::move(defaults)};
        if (!queued) queue_->async([self = shared_from_this()] { self->storePending(); });
        KXBridgeResourcesPerformanceOptimizer::sharedInstance()->setBridgeResourcesCache(
            std::move(cache));
    }

    void waitUntilStored() {
        queue_->sync([] {});
    }

private:
    struct Pending {
        pf::Value tree;  // immutable: later changes of the resources cannot reach it
        std::shared_ptr<pf::UserDefaults> defaults;
    };

    void storePending() {
        std::optional<Pending> pending;
        {
            std::lock_guard lock(mutex_);
            pending = std::exchange(pending_, std::nullopt);
        }
        if (!pending) return;
        // The binary form is what the keyed archiver writes for the same tree; made here
        // because it costs several times what building the tree does.
        pf::ErrorPtr error;
        auto archive = pf::plist::write(pending->tree, pf::plist::Format::Binary, &error);
        if (!archive) {
            KX_LOG(kLGLogFlagError, "kxBridgeResourcesCache could not be archived:%@", error);
            return;
        }
        if (!pending->defaults->setObject(pf::Value(std::move(*archive)),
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
    const std::shared_ptr<const KXBridgeResourcesCache>& cache, pf::ErrorPtr* nsErrorPtr) {
    // The snapshot readers get: the caller's instance may still have its properties set.
    std::shared_ptr<const KXBridgeResourcesCache> snapshot = cache ? cache->copy() : nullptr;
    if (!snapshot || !snapshot->isValid()) {
        KX_LOG(kLGLogFlagError, "kxBridgeResourcesCache is inValid:%@",
               nsErrorPtr ? *nsErrorPtr : pf::ErrorPtr());
        return false;
    }
    // Encoded here, not on the queue, so that a failure reaches the caller before anything
    // is installed.
    pf::ErrorPtr error;
    auto tree = pf::KeyedArchiver::archivedTreeWithRootObject(snapshot, &error);
    if (tree && !isWritableTree(*tree)) {
        pf::Dictionary userInfo;
        userInfo.emplace(std::string(pf::kLocalizedDescriptionKey),
                         pf::Value("The cache holds text that is not UTF-8 or holds a zero "
                                   "character, which an archive cannot carry."));
        error = std::make_shared<pf::Error>(std::string(pf::KeyedArchiver::kErrorDomain),
                                            pf::KeyedArchiver::kErrorCodeInvalidValue,
                                            std::move(userInfo));
        tree.reset();
    }
    if (!tree) {
        KX_LOG(kLGLogFlagError, "kxBridgeResourcesCache could not be archived:%@", error);
        if (nsErrorPtr) *nsErrorPtr = std::move(error);
        return false;
    }
    CacheStore::shared()->publish(std::move(snapshot), std::move(*tree));
    return true;
}

void KXBridgeResourcesWriter::waitUntilStored() { CacheStore::shared()->waitUntilStored(); }
