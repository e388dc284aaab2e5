#pragma once

// The app-cloud user id, kept in the standard user defaults. One instance per
// process; any thread (the defaults lock themselves).

#include <memory>
#include <optional>
#include <string>

class TallySharedData {
public:
    static std::shared_ptr<TallySharedData> instance();

    TallySharedData() = default;
    TallySharedData(const TallySharedData&) = delete;
    TallySharedData& operator=(const TallySharedData&) = delete;

    // Stores the id; nothing or an empty id removes the entry.
    void storeAppCloudUserID(const std::optional<std::string>& userID);
    std::optional<std::string> storedAppCloudUserID() const;
};
