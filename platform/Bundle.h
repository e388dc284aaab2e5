#pragma once

// An app bundle: a folder with its Info.plist values and resources, in place of
// the platform's bundle. The main bundle is the folder given by KX_BUNDLE_DIR
// (else the executable's folder), or the one the host installs with
// setMainBundle. Shared; every member may be called from any thread.
//
// Example:
//   auto bundle = pf::Bundle::mainBundle();
//   std::string version = bundle->shortVersionString().value_or("");
//   std::string text = bundle->localizedStringForKey("OFF", "", "");

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"

namespace pf {

class Bundle {
public:
    // A bundle at path, its values from infoDictionary when given, else from
    // path/Info.plist (binary or XML), else empty.
    explicit Bundle(std::string path, std::optional<Value> infoDictionary = std::nullopt);
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    static std::shared_ptr<Bundle> mainBundle();
    // Installs the main bundle (host or test); null goes back to the default one.
    static void setMainBundle(std::shared_ptr<Bundle> bundle);
    // The bundle in the folder at path; null when there is no folder.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    const std::string& bundlePath() const { return path_; }
    // Resources sit in the bundle's folder itself, as in a phone app bundle.
    const std::string& resourcePath() const { return path_; }
    // The executable: for the main bundle the running program, else
    // bundlePath/CFBundleExecutable; nothing when unknown.
    std::optional<std::string> executablePath() const;

    Value infoDictionary() const;
    void setInfoDictionary(Value infoDictionary);
    // Replaces the values with those of a property-list file (binary or XML) holding a
    // dictionary; false, changing nothing, when the file cannot be read as one.
    bool loadInfoDictionaryFromFile(const std::string& path);
    // The Info.plist values with those of the InfoPlist strings table laid over them.
    Value localizedInfoDictionary() const;
    std::optional<Value> objectForInfoDictionaryKey(std::string_view key) const;

    // "CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion",
    // "CFBundleExecutable" as strings; nothing when absent or not strings.
    std::optional<std::string> bundleIdentifier() const;
    std::optional<std::string> shortVersionString() const;
    std::optional<std::string> buildVersion() const;
    std::optional<std::string> executableName() const;

    // Localizations of the bundle (its "<name>.lproj" folders and CFBundleLocalizations)
    // in the order of the device's preferred languages, then the development region.
    std::vector<std::string> preferredLocalizations() const;

    // Path of an existing resource "<name>.<type>" in subdirectory (may be empty), looked
    // for in the bundle folder and then in the preferred ".lproj" folders.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                               std::string_view subdirectory = {}) const;

    // The text of key in the strings table (empty table = "Localizable"): first a table set
    // with setStringsTable, else "<lproj>/<table>.strings" of the first preferred
    // localization that has the file, else "<table>.strings" in the bundle folder (property
    // list files). A missing key gives value, or the key when value is empty.
    std::string localizedStringForKey(std::string_view key, std::string_view value,
                                      std::string_view table) const;
    // Sets (replaces) the texts of a table, in place of any file.
    void setStringsTable(std::string table, Dictionary strings);

private:
    std::optional<std::string> infoString(std::string_view key) const;
    const Dictionary* loadTableLocked(const std::string& table) const;
    std::vector<std::string> localizationsFor(const Value& info) const;

    const std::string path_;
    bool isMain_ = false;
    mutable std::mutex mutex_;
    Value info_;                                              // guarded by mutex_
    std::map<std::string, Dictionary> setTables_;             // guarded by mutex_
    mutable std::map<std::string, Dictionary> loadedTables_;  // guarded by mutex_
};

}  // namespace pf
