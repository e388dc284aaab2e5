/*
 * Locates the SDK's files directory by system version and reads and writes keyed archives there.
 * Both unarchive functions share readArchiveFile and, on a decode failure,
 * discardUnreadableArchive, which deletes the file so the next read finds nothing; both archive
 * functions write atomically with mode 0600.
 */
#include "analytics/support/TallyUtilFiles.h"

#include "analytics/support/TallyUtilDevice.h"
#include "analytics/support/TallyUtilLog.h"
#include "platform/FileManager.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

namespace tally {

namespace {

// Reads the file; nothing for a missing file (which is no failure).
std::optional<pf::Data> readArchiveFile(const std::string& path) {
    // An empty path is treated like a missing file rather than passed to the file manager.
    if (path.empty() || !pf::FileManager::fileExists(path)) return std::nullopt;
    return pf::FileManager::readFile(path);
}

void discardUnreadableArchive(const std::string& path, const pf::ErrorPtr& error) {
    pf::FileManager::removeItem(path);
    // The file is removed even when the decoder gave no error object; only the logging needs one.
    if (error) handleException(*error);
}

}  // namespace

std::string filePathDirectory() {
    // 50100 is 5.1.0 in the encoding of getSystemVersionAsAnInteger, so 5.0.x still uses the
    // caches directory.
    if (getSystemVersionAsAnInteger() < 50100) return pf::FileManager::cachesDirectory();
    const std::string path = pf::FileManager::applicationSupportDirectory() + "/TallyFiles";
    pf::FileManager::createDirectory(path, 0700, true);
    addSkipBackupAttributeToItemAtURL(path);
    return path;
}

std::string oldFilePathDirectoryUptilAgentVersion109() {
    // Here the cut is at or below 50000, so 5.0.0 and earlier use caches while 5.0.1 already uses
    // the library directory.
    if (getSystemVersionAsAnInteger() <= 50000) return pf::FileManager::cachesDirectory();
    const std::string path = pf::FileManager::libraryDirectory() + "/TallyFiles";
    pf::FileManager::createDirectory(path, 0700, true);
    return path;
}

bool addSkipBackupAttributeToItemAtURL(const std::string& path) {
    // Below 5.0.1 nothing is set and false is returned; otherwise the result is the file
    // manager's.
    if (getSystemVersionAsAnInteger() < 50001) return false;
    return pf::FileManager::setExtendedAttribute(path, kSkipBackupAttributeName, pf::Data{1});
}

std::optional<pf::Value> safeUnarchiveValueWithFile(const std::string& path) {
    auto bytes = readArchiveFile(path);
    if (!bytes) return std::nullopt;
    pf::ErrorPtr error;
    auto value = pf::KeyedUnarchiver::unarchivedValue(*bytes, &error);
    if (!value) discardUnreadableArchive(path, error);
    return value;
}

std::shared_ptr<pf::Object> safeUnarchiveObjectWithFile(const std::string& path,
                                                        std::string_view className) {
    auto bytes = readArchiveFile(path);
    if (!bytes) return nullptr;
    pf::ErrorPtr error;
    auto object = pf::KeyedUnarchiver::unarchivedObjectOfClass(className, *bytes, &error);
    if (!object) discardUnreadableArchive(path, error);
    return object;
}

bool archiveDictionary(const pf::Value& object, const std::string& path, pf::Data* written) {
    auto archive = pf::KeyedArchiver::archivedDataWithRootValue(object);
    // The comparison needs a successful archive, so a failed one never short-circuits to true.
    if (archive && written && *archive == *written) return true;
    if (!archive || !pf::FileManager::writeFileAtomically(path, *archive, 0600)) {
        logf(2, "%s: map not saved to disk at path[%@]", "+[TallyUtil archiveDictionary:toFile:]",
             path);
        return false;
    }
    // Only a successful write replaces written, so after a failure the next equal value is still
    // written.
    if (written) *written = std::move(*archive);
    return true;
}

bool archiveObject(const std::shared_ptr<const pf::Object>& object, const std::string& path,
                   pf::ErrorPtr* error) {
    auto archive = pf::KeyedArchiver::archivedDataWithRootObject(object, error);
    return archive && pf::FileManager::writeFileAtomically(path, *archive, 0600);
}

}  // namespace tally
