/*
 * Describes one log file by its path, reading its name, attributes and creation date on first use
 * and caching them until reset() or renameFile() clears them. The creation date comes from the
 * file system's birth time through statx, or else from the time that LGLogFileNamePartsFromName
 * parses out of the file name with the file manager's date formatter. The archived mark is an
 * extended attribute that is set, removed and tested through pf::FileManager. Attribute failures
 * and rename failures go to two separate shared failure reports. The comparison methods order
 * files newest first, by creation date, then by the name's counter, then by modification date.
 */
#include "logging/LGLogFileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "logging/LGFileLoggerFailureReport.h"
#include "logging/LGLogFileManagerDefault.h"
#include "platform/Format.h"

namespace {

// Returns nothing when statx fails or reports no birth time. AT_SYMLINK_NOFOLLOW reads a symlink's
// own time, not its target's. Nanoseconds become a fraction: tv_sec 100 and tv_nsec 500000000 give
// 100.5.
std::optional<pf::Date> birthTime(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0) {
        return std::nullopt;
    }
    // statx can succeed without filling stx_btime; the mask tells whether it holds a value.
    if ((info.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    return pf::Date::fromUnixTime(static_cast<double>(info.stx_btime.tv_sec) +
                                  info.stx_btime.tv_nsec / 1e9);
}

// A null error gives "unknown"; otherwise the error's code is read as an errno value.
std::string errorText(const pf::ErrorPtr& error) {
    return error ? std::strerror(static_cast<int>(error->code())) : "unknown";
}

LGFileLoggerFailureReport attributeFailures{
    "LGLogFileInfo: Too many extended attribute errors -- will not log any more of them."};
LGFileLoggerFailureReport renameFailures{
    "LGLogFileInfo: Too many errors renaming files -- will not log any more of them."};

// Empty text is not all digits, so an empty piece left by a trailing space is never taken as a
// counter.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// Example: "app D T 2.log" loses ".log" and splits into app, D, T and 2. The last piece is all
// digits and there are three or more pieces, so counter becomes 2, and "D T" goes to the
// formatter.
std::optional<LGLogFileNameParts> LGLogFileNamePartsFromName(std::string_view fileName) {
    constexpr std::string_view kExtension = ".log";
    if (fileName.size() < kExtension.size() || !fileName.ends_with(kExtension)) return std::nullopt;
    fileName.remove_suffix(kExtension.size());
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        // When no space is left, space is npos, and npos - start makes substr take the rest.
        // Consecutive spaces give empty pieces.
        const std::size_t space = fileName.find(' ', start);
        pieces.push_back(fileName.substr(start, space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    LGLogFileNameParts parts;
    std::size_t end = pieces.size();
    // Requiring three pieces leaves at least two for the date and time once the counter is
    // dropped; otherwise counter keeps its default of 1.
    if (end >= 3 && allDigits(pieces[end - 1])) {
        // Reading at most 18 digits keeps the value below 10^18, inside std::stoull's range, so a
        // longer digit run cannot throw; a 20-digit counter is read as its first 18 digits.
        parts.counter = std::stoull(std::string(pieces[end - 1].substr(0, 18)));
        --end;
    }
    if (end < 2) return std::nullopt;
    const std::string text = std::string(pieces[end - 2]) + " " + std::string(pieces[end - 1]);
    // A date and time that do not parse mean the name is not of the log file form.
    auto date = LGLogFileManagerDefault::logFileDateFormatter().dateFromString(text);
    if (!date) return std::nullopt;
    parts.date = *date;
    return parts;
}

LGLogFileInfo::LGLogFileInfo(std::string filePath) : filePath_(std::move(filePath)) {}

std::shared_ptr<LGLogFileInfo> LGLogFileInfo::logFileWithPath(std::string filePath) {
    return std::make_shared<LGLogFileInfo>(std::move(filePath));
}

// Caches the part after the last slash, or the whole path when it has none.
const std::string& LGLogFileInfo::fileName() {
    if (!fileName_) {
        const auto slash = filePath_.rfind('/');
        fileName_ = slash == std::string::npos ? filePath_ : filePath_.substr(slash + 1);
    }
    return *fileName_;
}

// attributesRead_ tells "not yet read" apart from "read and missing", so an unreadable path is not
// queried again until reset().
const std::optional<pf::FileAttributes>& LGLogFileInfo::fileAttributes() {
    if (!attributesRead_) {
        fileAttributes_ = pf::FileManager::attributesOfItem(filePath_);
        attributesRead_ = true;
    }
    return fileAttributes_;
}

// The outer optional caches the lookup itself, so a file with neither a birth time nor a parsable
// name is not looked up again; the cached inner value may be empty.
std::optional<pf::Date> LGLogFileInfo::creationDate() {
    if (!creationDate_) {
        auto born = birthTime(filePath_);
        if (!born) {
            if (auto parts = LGLogFileNamePartsFromName(fileName())) born = parts->date;
        }
        creationDate_ = born;
    }
    return *creationDate_;
}

std::optional<pf::Date> LGLogFileInfo::modificationDate() {
    const auto& attributes = fileAttributes();
    if (!attributes) return std::nullopt;
    return attributes->modificationDate;
}

// Fetches attributes apart from fileAttributes(), so it can see a size that changed after those
// were cached.
std::uint64_t LGLogFileInfo::fileSize() {
    if (fileSize_ == 0) {
        if (auto attributes = pf::FileManager::attributesOfItem(filePath_)) {
            fileSize_ = attributes->size;
        }
    }
    return fileSize_;
}

// A file with no creation date reports age 0, the same as a file created just now.
double LGLogFileInfo::age() {
    auto created = creationDate();
    return created ? pf::Date::now().timeIntervalSinceDate(*created) : 0.0;
}

bool LGLogFileInfo::isArchived() {
    return hasExtendedAttributeWithName(kLGLogFileArchivedAttribute);
}

void LGLogFileInfo::setIsArchived(bool archived) {
    if (archived) {
        addExtendedAttributeWithName(kLGLogFileArchivedAttribute);
    } else {
        removeExtendedAttributeWithName(kLGLogFileArchivedAttribute);
    }
}

void LGLogFileInfo::reset() {
    fileName_.reset();
    attributesRead_ = false;
    fileAttributes_.reset();
    creationDate_.reset();
}

// Any file already at the new path is removed first; if that fails, the failure is only reported
// and the rename is still tried.
void LGLogFileInfo::renameFile(const std::string& newFileName) {
    if (newFileName == fileName()) return;
    const auto slash = filePath_.rfind('/');
    // folder keeps its trailing slash so the new name can be appended directly; a path with no
    // slash gives an empty folder.
    const std::string folder = slash == std::string::npos ? "" : filePath_.substr(0, slash + 1);
    const std::string newPath = folder + newFileName;
    pf::ErrorPtr error;
    if (pf::FileManager::fileExists(newPath) && !pf::FileManager::removeItem(newPath, &error)) {
        renameFailures.report(pf::format("LGLogFileInfo: Error deleting archive (%@): %@",
                                         newFileName, error ? error->description() : ""));
    }
    // errno is turned into an error right after the failed call, before any other call can change
    // it.
    if (::rename(filePath_.c_str(), newPath.c_str()) != 0) {
        error = pf::FileManager::posixError(errno, "rename", filePath_);
        renameFailures.report(pf::format("LGLogFileInfo: Error renaming file (%@): %@", fileName(),
                                         error->description()));
    } else {
        // The archived mark's sidecar, where there is one, goes with its file.
        const std::string sidecar = folder + "._" + fileName();
        // fileName() still gives the old name here, because the cache is cleared only by reset()
        // below.
        if (pf::FileManager::fileExists(sidecar)) {
            ::rename(sidecar.c_str(), (folder + "._" + newFileName).c_str());
        }
    }
    // Clearing the caches makes the name, attributes and dates follow the new path on their next
    // use.
    filePath_ = newPath;
    reset();
}

bool LGLogFileInfo::hasExtendedAttributeWithName(std::string_view attributeName) {
    return pf::FileManager::extendedAttribute(filePath_, attributeName).has_value();
}

// The value is empty: the mark is only present or absent, and hasExtendedAttributeWithName tests
// just has_value().
void LGLogFileInfo::addExtendedAttributeWithName(std::string_view attributeName) {
    pf::ErrorPtr error;
    if (!pf::FileManager::setExtendedAttribute(filePath_, attributeName, pf::Data(), &error) &&
        !(error && error->code() == ENOENT)) {
        attributeFailures.report(pf::format("LGLogFileInfo: setxattr(%@, %@): error = %s",
                                            std::string(attributeName), fileName(),
                                            errorText(error).c_str()));
    }
}

// A missing attribute (ENODATA) is not a failure, and neither is a failure that comes with no
// error.
void LGLogFileInfo::removeExtendedAttributeWithName(std::string_view attributeName) {
    pf::ErrorPtr error;
    if (!pf::FileManager::removeExtendedAttribute(filePath_, attributeName, &error) && error &&
        error->code() != ENODATA) {
        attributeFailures.report(pf::format("LGLogFileInfo: removexattr(%@, %@): error = %s",
                                            std::string(attributeName), fileName(),
                                            errorText(error).c_str()));
    }
}

// A missing date sorts after any present date. Example: A and B share a date, with name counters 3
// and 2; A returns -1 and sorts first.
int LGLogFileInfo::reverseCompareByCreationDate(LGLogFileInfo& other) {
    const auto mine = creationDate();
    const auto theirs = other.creationDate();
    if (mine != theirs) {
        if (!mine) return 1;
        if (!theirs) return -1;
        return *mine > *theirs ? -1 : 1;
    }
    // Within one date (a name's minute), the higher counter is the newer file.
    const auto myParts = LGLogFileNamePartsFromName(fileName());
    const auto theirParts = LGLogFileNamePartsFromName(other.fileName());
    const std::uint64_t myCounter = myParts ? myParts->counter : 0;
    const std::uint64_t theirCounter = theirParts ? theirParts->counter : 0;
    if (myCounter != theirCounter) return myCounter > theirCounter ? -1 : 1;
    return reverseCompareByModificationDate(other);
}

// Equal dates, or two missing ones, compare as 0.
int LGLogFileInfo::reverseCompareByModificationDate(LGLogFileInfo& other) {
    const auto mine = modificationDate();
    const auto theirs = other.modificationDate();
    if (mine == theirs) return 0;
    if (!mine) return 1;
    if (!theirs) return -1;
    return *mine > *theirs ? -1 : 1;
}

// Missing attributes and dates show as empty strings. Building the text fills the caches and reads
// the size and the archived mark from disk.
std::string LGLogFileInfo::description() {
    pf::Dictionary values;
    values["filePath"] = filePath_;
    values["fileName"] = fileName();
    const auto& attributes = fileAttributes();
    values["fileAttributes"] =
        attributes
            ? pf::Value(pf::Dictionary{
                  {"size", pf::Value(attributes->size)},
                  {"modificationDate", pf::Value(attributes->modificationDate)},
                  {"permissions", pf::Value(static_cast<std::int64_t>(attributes->permissions))}})
            : pf::Value(std::string());
    const auto created = creationDate();
    values["creationDate"] = created ? pf::Value(*created) : pf::Value(std::string());
    const auto modified = modificationDate();
    values["modificationDate"] = modified ? pf::Value(*modified) : pf::Value(std::string());
    values["fileSize"] = pf::Value(fileSize());
    values["age"] = pf::Value(age());
    values["isArchived"] = pf::Value(isArchived());
    return pf::format("%@", pf::Value(std::move(values)));
}
