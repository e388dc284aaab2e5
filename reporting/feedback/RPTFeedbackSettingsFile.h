#pragma once

// The feedback thread's settings file "RPTFeedbackManager.plist": a keyed archive (root class
// "RPTFeedbackManagerSettings") of whether the user was asked for their data, the app
// identifier, the last sync, the newest known message id and the messages. Older files also
// carry the identity and thread token, which now live in the keychain under the same names.
// Any thread; the file itself belongs to the main thread's RPTFeedbackManager.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Date.h"
#include "platform/Value.h"
#include "reporting/feedback/RPTFeedbackMessageList.h"

namespace rpt_feedback {

// Keychain items of the identity and the thread token (and their keys in older files).
inline constexpr const char* kUserIDKey = "ReporterFeedbackuserID";
inline constexpr const char* kNameKey = "ReporterFeedbackName";
inline constexpr const char* kEmailKey = "ReporterFeedbackEmail";
inline constexpr const char* kTokenKey = "ReporterFeedbackToken";

// The file's values; identity and token are only ever read (from older files).
struct Settings {
    bool userDataAsked = false;
    std::optional<std::string> appID, token, userID, name, email;
    std::optional<pf::Date> lastCheck;
    std::optional<std::int64_t> lastMessageID;
    std::optional<Messages> messages;
};

// Registers the archive's classes: the root, messages and attachments (once).
void registerArchiveClasses();
// The settings an archive holds; nothing when it cannot be read.
std::optional<Settings> decodeSettings(const pf::Data& data);
// The settings of the file; nothing when it is missing or unreadable.
std::optional<Settings> readSettingsFile(const std::string& path);
// Archives the asked flag, app identifier, last check, last message id and the messages (always,
// empty for none) and writes the file atomically; failures are ignored.
void writeSettingsFile(const std::string& path, Settings settings);

}  // namespace rpt_feedback
