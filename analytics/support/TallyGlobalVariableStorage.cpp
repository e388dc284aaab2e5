/*
 * Holds the SDK's process-wide settings behind one mutex: plain getters and setters, three
 * persistent dictionaries (globals, cookies, urls) mirrored to archive files, the recorded origin
 * sets and pending URL timers. Setting the API key trims it and runs initPersistentMap, which
 * finds or creates each map's file from the key's hash and loads it; savePersistentGlobalsToDisk
 * writes the maps back. File work is done without holding mutex_, which is taken only to read or
 * swap in state, and the singleton itself sits behind a separate global mutex.
 */
#include "analytics/support/TallyGlobalVariableStorage.h"

#include <algorithm>

#include "analytics/support/TallyLimits.h"
#include "analytics/support/TallyUtil.h"
#include "platform/Bundle.h"
#include "platform/FileManager.h"

namespace {

std::mutex gInstanceMutex;
std::shared_ptr<TallyGlobalVariableStorage> gInstance;  // guarded by gInstanceMutex

// Answers an empty dictionary when there is no path, the file cannot be unarchived, or it holds
// something other than a dictionary, so the loaded maps are never left unset.
pf::Dictionary loadMap(const std::optional<std::string>& path) {
    if (!path) return {};
    auto value = TallyUtil::safeUnarchiveValueWithFile(*path);
    if (value && value->dictionary()) return *value->dictionary();
    return {};
}

}  // namespace

std::shared_ptr<TallyGlobalVariableStorage> TallyGlobalVariableStorage::sharedInstance() {
    std::lock_guard lock(gInstanceMutex);
    // Created lazily under the global mutex; after cleanup the next call builds a new instance
    // while holders of the old pointer keep using theirs.
    if (!gInstance) gInstance = std::make_shared<TallyGlobalVariableStorage>(Passkey{});
    return gInstance;
}

void TallyGlobalVariableStorage::cleanup() {
    std::lock_guard lock(gInstanceMutex);
    gInstance.reset();
}

TallyGlobalVariableStorage::TallyGlobalVariableStorage(Passkey)
    : appVersion_(pf::Bundle::mainBundle()->buildVersion()) {}

// Each expansion gives a getter that returns a copy taken under mutex_ and a setter that moves the
// new value in under the same lock.
#define TALLY_SETTING(Type, getter, setter, field)        \
    Type TallyGlobalVariableStorage::getter() const {     \
        std::lock_guard lock(mutex_);                     \
        return field;                                     \
    }                                                     \
    void TallyGlobalVariableStorage::setter(Type value) { \
        std::lock_guard lock(mutex_);                     \
        field = std::move(value);                         \
    }

TALLY_SETTING(bool, udidEnabled, setUdidEnabled, udidEnabled_)
TALLY_SETTING(bool, sessionReportsOnCloseEnabled, setSessionReportsOnCloseEnabled,
              sessionReportsOnCloseEnabled_)
TALLY_SETTING(bool, sessionReportsOnPauseEnabled, setSessionReportsOnPauseEnabled,
              sessionReportsOnPauseEnabled_)
TALLY_SETTING(bool, crashReportingEnabled, setCrashReportingEnabled, crashReportingEnabled_)
TALLY_SETTING(bool, eventLoggingEnabled, setEventLoggingEnabled, eventLoggingEnabled_)
TALLY_SETTING(bool, startSessionCalled, setStartSessionCalled, startSessionCalled_)
TALLY_SETTING(bool, macAddressEnabled, setMacAddressEnabled, macAddressEnabled_)
TALLY_SETTING(bool, optOutSessionPending, setOptOutSessionPending, optOutSessionPending_)
TALLY_SETTING(bool, backgroundSessionEnabled, setBackgroundSessionEnabled,
              backgroundSessionEnabled_)
TALLY_SETTING(std::int32_t, pauseSecondsBeforeStartingNewSession,
              setPauseSecondsBeforeStartingNewSession, pauseSecondsBeforeStartingNewSession_)
TALLY_SETTING(std::int32_t, age, setAge, age_)
TALLY_SETTING(std::optional<std::string>, savedResponseUrl, setSavedResponseUrl, savedResponseUrl_)
TALLY_SETTING(std::optional<pf::Date>, pauseTime, setPauseTime, pauseTime_)
TALLY_SETTING(std::optional<pf::Date>, lastPageViewDate, setLastPageViewDate, lastPageViewDate_)
TALLY_SETTING(std::optional<std::string>, appVersion, setAppVersion, appVersion_)
TALLY_SETTING(std::optional<std::string>, userID, setUserID, userID_)
TALLY_SETTING(std::optional<std::string>, gender, setGender, gender_)
TALLY_SETTING(pf::Dictionary, launchOptions, setLaunchOptions, launchOptions_)
TALLY_SETTING(std::optional<pf::Value>, location, setLocation, location_)
TALLY_SETTING(std::shared_ptr<TallyCrashReporting>, tallyCrashReporter, setTallyCrashReporter,
              tallyCrashReporter_)

#undef TALLY_SETTING

std::optional<std::string> TallyGlobalVariableStorage::apiKey() const {
    std::lock_guard lock(mutex_);
    return apiKey_;
}

pf::Array TallyGlobalVariableStorage::originSets() const {
    std::lock_guard lock(mutex_);
    return originSets_;
}

std::optional<pf::Dictionary> TallyGlobalVariableStorage::persistentGlobalsMap() const {
    std::lock_guard lock(mutex_);
    return persistentGlobalsMap_;
}

std::optional<pf::Dictionary> TallyGlobalVariableStorage::persistentCookiesMap() const {
    std::lock_guard lock(mutex_);
    return persistentCookiesMap_;
}

std::optional<pf::Dictionary> TallyGlobalVariableStorage::persistentUrlsMap() const {
    std::lock_guard lock(mutex_);
    return persistentUrlsMap_;
}

void TallyGlobalVariableStorage::updatePersistentGlobalsMap(
    const std::function<void(std::optional<pf::Dictionary>&)>& change) {
    std::lock_guard lock(mutex_);
    // The callback runs with mutex_ held, so its read-modify-write of the map cannot interleave
    // with other accessors; it may also reset the optional to empty.
    change(persistentGlobalsMap_);
}

void TallyGlobalVariableStorage::updatePersistentCookiesMap(
    const std::function<void(std::optional<pf::Dictionary>&)>& change) {
    std::lock_guard lock(mutex_);
    change(persistentCookiesMap_);
}

void TallyGlobalVariableStorage::updatePersistentUrlsMap(
    const std::function<void(std::optional<pf::Dictionary>&)>& change) {
    std::lock_guard lock(mutex_);
    change(persistentUrlsMap_);
}

std::int32_t TallyGlobalVariableStorage::maxBitRateKbps() const {
    std::lock_guard lock(mutex_);
    // Falls back to kDefaultMaxBitRateKbps when the globals map is unset, lacks the entry, or
    // holds a non-integer or a value below 1; a stored 0 answers the default.
    if (!persistentGlobalsMap_) return kDefaultMaxBitRateKbps;
    auto it = persistentGlobalsMap_->find("maxBitRateKbps");
    if (it == persistentGlobalsMap_->end()) return kDefaultMaxBitRateKbps;
    const auto value = it->second.integerValue();
    if (!value || *value < 1) return kDefaultMaxBitRateKbps;
    return TallyUtil::int32FromNSInteger(*value);
}

void TallyGlobalVariableStorage::setMaxBitRateKbps(std::int32_t value) {
    std::lock_guard lock(mutex_);
    // Creates the globals map when unset so the value is kept before initPersistentMap runs,
    // though that call later replaces the whole map; the value is not range-checked here.
    if (!persistentGlobalsMap_) persistentGlobalsMap_.emplace();
    (*persistentGlobalsMap_)["maxBitRateKbps"] = pf::Value(value);
}

void TallyGlobalVariableStorage::setApiKey(const std::string& apiKey) {
    std::string trimmed;
    // Only space characters are dropped, anywhere in the key: " ab c " becomes "abc", while tabs
    // and newlines stay.
    std::copy_if(apiKey.begin(), apiKey.end(), std::back_inserter(trimmed),
                 [](char c) { return c != ' '; });
    TallyUtil::logf(2, "Tally: Trim white space and use apiKey[%@]", TallyUtil::maskedKey(trimmed));
    {
        std::lock_guard lock(mutex_);
        apiKey_ = std::move(trimmed);
    }
    // Reloading here makes the persistent maps follow the new key's files, replacing what was in
    // memory.
    initPersistentMap();
}

void TallyGlobalVariableStorage::initPersistentMap() {
    // Paths first (they may create the files), then the reads, without holding the lock
    // across file work.
    auto globals = loadMap(persistentGlobalsFilePath());
    auto cookies = loadMap(persistentCookiesFilePath());
    auto urls = loadMap(persistentUrlsFilePath());
    std::lock_guard lock(mutex_);
    // The maps are replaced wholesale, so in-memory edits made before or during the reads are
    // lost.
    persistentGlobalsMap_ = std::move(globals);
    persistentCookiesMap_ = std::move(cookies);
    persistentUrlsMap_ = std::move(urls);
}

void TallyGlobalVariableStorage::savePersistentGlobalsToDisk() {
    // Each map is a snapshot copied through its getter, so edits made while the files are written
    // wait for the next save.
    const std::pair<const char*, std::optional<pf::Dictionary>> maps[] = {
        {kPropertiesMapName, persistentGlobalsMap()},
        {kCookiesMapName, persistentCookiesMap()},
        {kUrlsMapName, persistentUrlsMap()},
    };
    for (const auto& [name, map] : maps) {
        // An unset map or a missing API key skips that map without touching its file.
        if (!map) continue;
        auto path = getPersistentFilePath(name);
        if (!path) continue;
        // A map that has not changed since this process wrote it is not written again (the
        // pause and the service's answer both save).
        pf::Data written;
        {
            std::lock_guard lock(mutex_);
            if (auto known = writtenArchives_.find(*path); known != writtenArchives_.end()) {
                // The last archive this process wrote to this path, empty when none; it is passed
                // by pointer to archiveDictionary and stored back only when that call reports
                // success.
                written = known->second;
            }
        }
        if (TallyUtil::archiveDictionary(pf::Value(*map), *path, &written)) {
            std::lock_guard lock(mutex_);
            writtenArchives_[*path] = std::move(written);
        }
    }
}

std::optional<std::string> TallyGlobalVariableStorage::getPersistentFilePath(
    const std::string& mapName) {
    const auto key = apiKey();
    if (!key) return std::nullopt;
    return persistentFilePathFor(mapName, *key);
}

std::optional<std::string> TallyGlobalVariableStorage::persistentFilePathFor(
    const std::string& mapName, const std::string& apiKey) {
    // Only the map name is checked for path characters; the key enters the file name as its
    // stableHash, giving "<dir>/.<mapName><hash>_<agent version>.archive".
    if (!TallyUtil::isSafePathComponent(mapName)) return std::nullopt;
    const std::string path =
        pf::format("%@/.%@%d_%@.archive", TallyUtil::filePathDirectory(), mapName,
                   TallyUtil::stableHash(apiKey), std::to_string(kTallyAgentVersion));
    if (!pf::FileManager::fileExists(path)) {
        // A missing file is created holding an empty dictionary, so callers get a path to an
        // existing archive unless that write fails.
        TallyUtil::archiveDictionary(pf::Value(pf::Dictionary{}), path);
        // Dropping the remembered archive makes the next savePersistentGlobalsToDisk write the map
        // even if it matches what this process wrote before.
        std::lock_guard lock(mutex_);
        writtenArchives_.erase(path);  // the file no longer holds what was written
    }
    TallyUtil::addSkipBackupAttributeToItemAtURL(path);
    // Logged on every lookup, including the three in initPersistentMap and each one a save makes.
    TallyUtil::logf(2, "%s: %@", "-[TallyGlobalVariableStorage getPersistentFilePath:]", path);
    return path;
}

std::optional<std::string> TallyGlobalVariableStorage::persistentGlobalsFilePath() {
    return getPersistentFilePath(kPropertiesMapName);
}

std::optional<std::string> TallyGlobalVariableStorage::persistentCookiesFilePath() {
    return getPersistentFilePath(kCookiesMapName);
}

std::optional<std::string> TallyGlobalVariableStorage::persistentUrlsFilePath() {
    return getPersistentFilePath(kUrlsMapName);
}

void TallyGlobalVariableStorage::recordOrigin(const std::string& name,
                                              const std::string& originVersion,
                                              const std::optional<pf::Dictionary>& parameters) {
    const pf::Value shownParameters = parameters ? pf::Value(*parameters) : pf::Value();
    TallyUtil::logf(2,
                    "TallyGlobalVariableStorage: Attempting to record orgin new set with name: %@ "
                    "and parameters: %@",
                    name, shownParameters);
    const std::size_t count = parameters ? parameters->size() : 0;
    // The parameter count plus one must not exceed MAX_ORIGIN_SETS; this runs before the
    // empty-name test, so an oversized call with an empty name still logs.
    if (count + 1 > static_cast<std::size_t>(MAX_ORIGIN_SETS)) {
        TallyUtil::logf(2,
                        "TallyGlobalVariableStorage: Attempting to record more than 10 parameters "
                        "for orgin set with name: %@ and parameters: %@",
                        name, shownParameters);
        return;
    }
    if (name.empty()) return;
    // The version goes in first, so a caller parameter named tallyOriginVersion overwrites it.
    pf::Dictionary entryParameters{{"tallyOriginVersion", pf::Value(originVersion)}};
    if (parameters) {
        for (const auto& [key, value] : *parameters) entryParameters[key] = value;
    }
    pf::Value entry(pf::Dictionary{{"originName", pf::Value(name)},
                                   {"parameters", pf::Value(std::move(entryParameters))}});
    std::lock_guard lock(mutex_);
    // At most one set per name: a set with the same originName is removed and the new one
    // appended, so repeating a name moves it to the end.
    auto same = std::find_if(originSets_.begin(), originSets_.end(), [&](const pf::Value& set) {
        const pf::Value* setName = set.find("originName");
        return setName && *setName == pf::Value(name);
    });
    if (same != originSets_.end()) originSets_.erase(same);
    originSets_.push_back(std::move(entry));
}

void TallyGlobalVariableStorage::addPendingUrlTimer(std::shared_ptr<pf::Timer> timer) {
    // A null timer is ignored, so the list only ever holds real timers.
    if (!timer) return;
    std::lock_guard lock(mutex_);
    pendingUrlTimers_.push_back(std::move(timer));
}

void TallyGlobalVariableStorage::removePendingUrlTimers() {
    std::vector<std::shared_ptr<pf::Timer>> timers;
    {
        std::lock_guard lock(mutex_);
        timers.swap(pendingUrlTimers_);
    }
    // Invalidated outside the lock: a timer's block may come back to the settings.
    for (const auto& timer : timers) {
        // Timers already invalid are skipped; every timer leaves the list either way.
        if (timer->isValid()) timer->invalidate();
    }
}
