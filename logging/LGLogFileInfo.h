#pragma once

// One log file: its path, attributes read on first use, its age and its archived mark (the
// extended attribute "lg.logging.archived", or pf::FileManager's sidecar where the file
// system has none). Not thread-safe: used on one queue at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Date.h"
#include "platform/FileManager.h"

inline constexpr std::string_view kLGLogFileArchivedAttribute = "lg.logging.archived";
// Set by the file logger on a file before it writes a record without a line end there: the
// file's end may then be a whole record, not a line torn by a killed writer.
inline constexpr std::string_view kLGLogFileUnterminatedAttribute = "lg.logging.unterminated";

class LGLogFileInfo {
public:
    explicit LGLogFileInfo(std::string filePath);
    static std::shared_ptr<LGLogFileInfo> logFileWithPath(std::string filePath);

    const std::string& filePath() const { return filePath_; }
    const std::string& fileName();
    // The attributes of the path; nothing when it cannot be read.
    const std::optional<pf::FileAttributes>& fileAttributes();
    // The file's birth time where the file system keeps one, else the time in its name.
    std::optional<pf::Date> creationDate();
    std::optional<pf::Date> modificationDate();
    // Read again while it is 0.
    std::uint64_t fileSize();
    // Seconds since the creation date (0 without one).
    double age();

    bool isArchived();
    void setIsArchived(bool archived);

    // Forgets the cached name, attributes and dates (not the size).
    void reset();
    // Renames the file within its folder (replacing a file of that name); the info takes the
    // new path whatever the outcome.
    void renameFile(const std::string& newFileName);

    bool hasExtendedAttributeWithName(std::string_view attributeName);
    // A file that is gone takes no mark, which is no failure to report.
    void addExtendedAttributeWithName(std::string_view attributeName);
    void removeExtendedAttributeWithName(std::string_view attributeName);

    bool isEqual(const LGLogFileInfo& other) const { return filePath_ == other.filePath_; }
    // Newest first: a later creation date sorts first; equal dates by the name's counter,
    // then by modification date, both newest first. Returns <0, 0 or >0.
    int reverseCompareByCreationDate(LGLogFileInfo& other);
    int reverseCompareByModificationDate(LGLogFileInfo& other);

    std::string description();

private:
    std::string filePath_;
    std::optional<std::string> fileName_;
    bool attributesRead_ = false;
    std::optional<pf::FileAttributes> fileAttributes_;
    std::optional<std::optional<pf::Date>> creationDate_;
    std::uint64_t fileSize_ = 0;
};

// The time and counter in a log file's name "<app> yyyy-MM-dd HH-mm[ n].log"; the counter of a
// name without one is 1. Nothing when the name has no such time.
struct LGLogFileNameParts {
    pf::Date date;
    std::uint64_t counter = 1;
};
std::optional<LGLogFileNameParts> LGLogFileNamePartsFromName(std::string_view fileName);
