/*
 * Keeps one process-wide TallyFileCache behind a mutex-guarded shared pointer and maps names to
 * archive files under the SDK files directory. Every save, get and remove goes through
 * createFilePath first, so a rejected name or key turns the call into one that answers nothing or
 * false.
 */
#include "analytics/support/TallyFileCache.h"

#include <mutex>

#include "analytics/support/TallyUtil.h"
#include "platform/FileManager.h"
#include "platform/Format.h"

namespace {

std::mutex gInstanceMutex;
std::shared_ptr<TallyFileCache> gInstance;  // guarded by gInstanceMutex

}  // namespace

std::shared_ptr<TallyFileCache> TallyFileCache::createInstanceWithApiKey(
    const std::string& apiKey, const std::string& agentVersion) {
    std::lock_guard lock(gInstanceMutex);
    // Later calls ignore their apiKey and agentVersion; the first caller's values stay until
    // cleanup resets the pointer.
    if (!gInstance) gInstance = std::make_shared<TallyFileCache>(Passkey{}, apiKey, agentVersion);
    return gInstance;
}

std::shared_ptr<TallyFileCache> TallyFileCache::instance() {
    std::lock_guard lock(gInstanceMutex);
    return gInstance;
}

void TallyFileCache::cleanup() {
    std::lock_guard lock(gInstanceMutex);
    // Holders of the old pointer keep that instance alive; the next createInstanceWithApiKey
    // builds a fresh one.
    gInstance.reset();
}

TallyFileCache::TallyFileCache(Passkey, std::string apiKey, std::string agentVersion)
    : apiKey_(std::move(apiKey)), agentVersion_(std::move(agentVersion)) {}

std::optional<std::string> TallyFileCache::createFilePath(const std::string& name,
                                                          bool forCurentAgentVersion) const {
    // With the flag false the version part is empty, so name "ids" and key "K" give
    // "<dir>/tallyCache_ids_K_.archive".
    const std::string version = forCurentAgentVersion ? agentVersion_ : std::string();
    if (!TallyUtil::isSafePathComponent(name) || !TallyUtil::isSafePathComponent(apiKey_) ||
        !TallyUtil::isSafePathComponent(version)) {
        return std::nullopt;
    }
    return pf::format("%@/tallyCache_%@_%@_%@.archive", TallyUtil::filePathDirectory(), name,
                      apiKey_, version);
}

std::optional<std::string> TallyFileCache::save(const pf::Value& object, const std::string& prefix,
                                                bool forCurentAgentVersion) {
    auto path = createFilePath(prefix, forCurentAgentVersion);
    if (!path || !TallyUtil::archiveDictionary(object, *path)) {
        TallyUtil::logf(2, "TallyFileCache: object[%@] cannot be saved to disk", object);
        return std::nullopt;
    }
    // Reached only after a successful write; a failed save makes no attribute call.
    TallyUtil::addSkipBackupAttributeToItemAtURL(*path);
    return path;
}

std::optional<pf::Value> TallyFileCache::get(const std::string& name,
                                             bool forCurentAgentVersion) const {
    auto path = createFilePath(name, forCurentAgentVersion);
    // A missing file answers nothing without trying to unarchive; a present file answers whatever
    // safeUnarchiveValueWithFile gives.
    if (!path || !pf::FileManager::fileExists(*path)) return std::nullopt;
    return TallyUtil::safeUnarchiveValueWithFile(*path);
}

bool TallyFileCache::remove(const std::string& name, bool forCurentAgentVersion) {
    auto path = createFilePath(name, forCurentAgentVersion);
    return path && pf::FileManager::removeItem(*path);
}
