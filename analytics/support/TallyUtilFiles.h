#pragma once

// The analytics SDK's files directory and its archive reads and writes: a file that cannot be
// decoded is deleted and reads as nothing; writes go through a temporary file (0600). Any
// thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Object.h"
#include "platform/Value.h"

namespace tally {

// Extended attribute that marks a file as not to be backed up.
inline constexpr const char* kSkipBackupAttributeName = "com.apple.MobileBackup";

// The SDK's files directory: from system version 5.1 on "<Application Support>/TallyFiles"
// (created 0700, marked not to be backed up on every call), before it the caches directory.
std::string filePathDirectory();
// The directory earlier SDK versions used (read only for migration).
std::string oldFilePathDirectoryUptilAgentVersion109();
bool addSkipBackupAttributeToItemAtURL(const std::string& path);
// The plain value (dictionary, array, date, number...) archived in the file. Nothing for a
// missing file; a file that cannot be decoded is deleted and reads as nothing.
std::optional<pf::Value> safeUnarchiveValueWithFile(const std::string& path);
// The object of class className archived in the file, with the same rules.
std::shared_ptr<pf::Object> safeUnarchiveObjectWithFile(const std::string& path,
                                                        std::string_view className);
// Archives the value to the file (temporary file, fsync, rename; 0600); logs a failure. With
// `written`: an archive equal to it is not written again (true), and a written archive is kept
// there.
bool archiveDictionary(const pf::Value& object, const std::string& path,
                       pf::Data* written = nullptr);
// Archives the object to the file the same way, without a log line: false when it could not,
// with the archiver's reason in `error` when the object was refused.
bool archiveObject(const std::shared_ptr<const pf::Object>& object, const std::string& path,
                   pf::ErrorPtr* error = nullptr);

}  // namespace tally
