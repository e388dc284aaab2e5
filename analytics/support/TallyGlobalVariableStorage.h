#pragma once

// The analytics SDK's process-wide settings: what the host sets between
// sessions, the values each new session starts from, run-time dates, origins
// and three persistent dictionaries (properties, cookies, URLs) kept in files
// of their own. One mutex guards every field; getters hand out copies, so the
// host's thread and the SDK queue may both use it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/support/TallyCrashReporting.h"
#include "platform/Date.h"
#include "platform/Timer.h"
#include "platform/Value.h"

class TallyGlobalVariableStorage {
    struct Passkey {};

public:
    // Map names (file names and log lines).
    static constexpr const char* kPropertiesMapName = "tallyPropertiesData";
    static constexpr const char* kCookiesMapName = "tallyCkData";
    static constexpr const char* kUrlsMapName = "tallyPersistentUrlsData";
    static constexpr std::int32_t kDefaultMaxBitRateKbps = 500;

    // The one instance, created on first use; cleanup releases it (the next call makes a
    // fresh one).
    static std::shared_ptr<TallyGlobalVariableStorage> sharedInstance();
    static void cleanup();

    explicit TallyGlobalVariableStorage(Passkey);
    TallyGlobalVariableStorage(const TallyGlobalVariableStorage&) = delete;
    TallyGlobalVariableStorage& operator=(const TallyGlobalVariableStorage&) = delete;

    bool udidEnabled() const;
    void setUdidEnabled(bool value);
    bool sessionReportsOnCloseEnabled() const;
    void setSessionReportsOnCloseEnabled(bool value);
    bool sessionReportsOnPauseEnabled() const;
    void setSessionReportsOnPauseEnabled(bool value);
    bool crashReportingEnabled() const;
    void setCrashReportingEnabled(bool value);
    bool eventLoggingEnabled() const;
    void setEventLoggingEnabled(bool value);
    bool startSessionCalled() const;
    void setStartSessionCalled(bool value);
    bool macAddressEnabled() const;
    void setMacAddressEnabled(bool value);
    bool optOutSessionPending() const;
    void setOptOutSessionPending(bool value);
    bool backgroundSessionEnabled() const;
    void setBackgroundSessionEnabled(bool value);
    std::int32_t pauseSecondsBeforeStartingNewSession() const;
    void setPauseSecondsBeforeStartingNewSession(std::int32_t value);
    std::int32_t age() const;
    void setAge(std::int32_t value);
    // Reads "maxBitRateKbps" of the properties map; 500 when missing or below 1.
    std::int32_t maxBitRateKbps() const;
    // Stores the value in the properties map (on disk at the next save).
    void setMaxBitRateKbps(std::int32_t value);
    std::optional<std::string> savedResponseUrl() const;
    void setSavedResponseUrl(std::optional<std::string> value);
    std::optional<std::string> apiKey() const;
    // Stores the key without its spaces, then loads the persistent maps of that key.
    void setApiKey(const std::string& apiKey);
    std::optional<pf::Date> pauseTime() const;
    void setPauseTime(std::optional<pf::Date> value);
    std::optional<pf::Date> lastPageViewDate() const;
    void setLastPageViewDate(std::optional<pf::Date> value);
    std::optional<std::string> appVersion() const;
    void setAppVersion(std::optional<std::string> value);
    std::optional<std::string> userID() const;
    void setUserID(std::optional<std::string> value);
    std::optional<std::string> gender() const;
    void setGender(std::optional<std::string> value);
    pf::Dictionary launchOptions() const;
    void setLaunchOptions(pf::Dictionary value);
    std::optional<pf::Value> location() const;
    void setLocation(std::optional<pf::Value> value);
    std::shared_ptr<TallyCrashReporting> tallyCrashReporter() const;
    void setTallyCrashReporter(std::shared_ptr<TallyCrashReporting> value);
    // Origin entries: dictionaries of "originName" and "parameters".
    pf::Array originSets() const;

    // The three maps; nothing before the first setApiKey.
    std::optional<pf::Dictionary> persistentGlobalsMap() const;
    std::optional<pf::Dictionary> persistentCookiesMap() const;
    std::optional<pf::Dictionary> persistentUrlsMap() const;
    // Changes a map in place under the settings' lock (the map is nothing before setApiKey);
    // the change reaches the file at the next save.
    void updatePersistentGlobalsMap(
        const std::function<void(std::optional<pf::Dictionary>&)>& change);
    void updatePersistentCookiesMap(
        const std::function<void(std::optional<pf::Dictionary>&)>& change);
    void updatePersistentUrlsMap(const std::function<void(std::optional<pf::Dictionary>&)>& change);

    // Reads the three map files of the current key (empty maps for missing or unusable ones).
    void initPersistentMap();
    // Writes properties, cookies and URLs, in that order.
    void savePersistentGlobalsToDisk();
    // "<dir>/.<name><hash>_148.archive"; creates the file holding an empty dictionary when
    // missing. Nothing when no key is set or the name could become a path.
    std::optional<std::string> getPersistentFilePath(const std::string& mapName);
    std::optional<std::string> persistentGlobalsFilePath();
    std::optional<std::string> persistentCookiesFilePath();
    std::optional<std::string> persistentUrlsFilePath();

    // Records (or replaces, moving it to the end) the origin; refused for an empty name or
    // when parameters plus the version exceed 10.
    void recordOrigin(const std::string& name, const std::string& originVersion,
                      const std::optional<pf::Dictionary>& parameters);
    void addPendingUrlTimer(std::shared_ptr<pf::Timer> timer);
    // Invalidates every pending timer and forgets them.
    void removePendingUrlTimers();

private:
    std::optional<std::string> persistentFilePathFor(const std::string& mapName,
                                                     const std::string& apiKey);

    mutable std::mutex mutex_;
    // Every field below is guarded by mutex_.
    bool udidEnabled_ = true;
    bool sessionReportsOnCloseEnabled_ = true;
    bool sessionReportsOnPauseEnabled_ = true;
    bool crashReportingEnabled_ = false;
    bool eventLoggingEnabled_ = true;
    bool startSessionCalled_ = false;
    bool macAddressEnabled_ = true;
    bool optOutSessionPending_ = false;
    bool backgroundSessionEnabled_ = false;
    std::int32_t pauseSecondsBeforeStartingNewSession_ = 10;
    std::int32_t age_ = -1;
    std::optional<std::string> savedResponseUrl_;
    std::optional<std::string> apiKey_;
    std::optional<pf::Date> pauseTime_;
    std::optional<pf::Date> lastPageViewDate_;
    std::optional<std::string> appVersion_;
    std::optional<std::string> userID_;
    std::optional<std::string> gender_;
    pf::Dictionary launchOptions_;
    std::optional<pf::Value> location_;
    std::shared_ptr<TallyCrashReporting> tallyCrashReporter_;
    pf::Array originSets_;
    std::optional<pf::Dictionary> persistentGlobalsMap_;
    std::optional<pf::Dictionary> persistentCookiesMap_;
    std::optional<pf::Dictionary> persistentUrlsMap_;
    std::vector<std::shared_ptr<pf::Timer>> pendingUrlTimers_;
    std::map<std::string, pf::Data> writtenArchives_;  // map file path -> archive last written
};
