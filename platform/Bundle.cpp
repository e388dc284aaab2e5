/*
 * Implements pf::Bundle on the file system. Info values come from a given dictionary or a
 * property-list file. Localizations come from the folder's .lproj entries and the info values,
 * matched against the device's preferred languages. Strings tables are read lazily and cached per
 * table name. The process-wide main bundle lives in two statics under mainMutex: an installed one,
 * which wins, and a default built once from the environment or the executable's folder. Per-bundle
 * state is guarded by mutex_, and the helper named Locked expects it to be held.
 */
#include "platform/Bundle.h"

#include <algorithm>

#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/ProcessInfo.h"
#include "platform/PropertyList.h"

namespace pf {

namespace {

// Cap passed to readFile so that a very large Info.plist or strings file is not read whole; 16 <<
// 20 is 16 MiB.
constexpr std::uint64_t kMaxPlistBytes = 16 << 20;

std::mutex mainMutex;
std::shared_ptr<Bundle> installedMain;  // guarded by mainMutex
std::shared_ptr<Bundle> defaultMain;    // guarded by mainMutex

// Yields a value only when the file is read and its root is a dictionary; a read or parse failure,
// or an array or scalar root, gives nullopt, which callers treat as absent.
std::optional<Dictionary> readDictionary(const std::string& path) {
    auto bytes = FileManager::readFile(path, nullptr, kMaxPlistBytes);
    if (!bytes) return std::nullopt;
    auto value = plist::read(*bytes);
    if (!value || !value->dictionary()) return std::nullopt;
    return *value->dictionary();
}

// Rejects names holding ".." or a NUL, so a resource, table or executable name cannot climb out of
// the bundle folder.
bool isSafeName(std::string_view name) {
    return name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// An empty KX_BUNDLE_DIR counts as unset; otherwise the executable's folder is used, e.g.
// "/opt/app/bin/tool" gives "/opt/app/bin", and a bare name with no slash gives ".".
std::string defaultMainPath() {
    if (auto dir = ProcessInfo::processInfo().environmentValue("KX_BUNDLE_DIR");
        dir && !dir->empty()) {
        return *dir;
    }
    std::string exe = ProcessInfo::processInfo().executablePath();
    auto slash = exe.find_last_of('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

// An infoDictionary that is not a dictionary is ignored like an absent one, so info_ always holds
// a dictionary; later code dereferences info_.dictionary() without checking.
Bundle::Bundle(std::string path, std::optional<Value> infoDictionary) : path_(std::move(path)) {
    if (infoDictionary && infoDictionary->dictionary()) {
        info_ = *infoDictionary;
    } else if (auto read = readDictionary(path_ + "/Info.plist")) {
        info_ = Value(std::move(*read));
    } else {
        info_ = Value(Dictionary{});
    }
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
    std::lock_guard lock(mainMutex);
    if (installedMain) return installedMain;
    // Built once and reused until setMainBundle resets it; when its Info.plist names no
    // executable, the process name is filled in so that executableName still answers.
    if (!defaultMain) {
        defaultMain = std::make_shared<Bundle>(defaultMainPath());
        defaultMain->isMain_ = true;
        if (!defaultMain->executableName()) {
            Dictionary info = *defaultMain->info_.dictionary();
            info["CFBundleExecutable"] = ProcessInfo::processInfo().processName();
            defaultMain->info_ = Value(std::move(info));
        }
    }
    return defaultMain;
}

void Bundle::setMainBundle(std::shared_ptr<Bundle> bundle) {
    std::lock_guard lock(mainMutex);
    // The flag makes executablePath report the running program instead of a path inside the
    // folder.
    if (bundle) bundle->isMain_ = true;
    installedMain = std::move(bundle);
    defaultMain.reset();  // the environment may have changed meanwhile
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
    bool isDirectory = false;
    // A missing path or a plain file gives null.
    if (!FileManager::fileExists(path, &isDirectory) || !isDirectory) return nullptr;
    return std::make_shared<Bundle>(path);
}

std::optional<std::string> Bundle::executablePath() const {
    if (isMain_) return ProcessInfo::processInfo().executablePath();
    auto name = executableName();
    // An unusable CFBundleExecutable gives nothing rather than a path outside the folder.
    if (!name || !isSafeName(*name)) return std::nullopt;
    return path_ + "/" + *name;
}

Value Bundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    return info_;
}

void Bundle::setInfoDictionary(Value infoDictionary) {
    std::lock_guard lock(mutex_);
    info_ = infoDictionary.dictionary() ? std::move(infoDictionary) : Value(Dictionary{});
    // The cached InfoPlist table is dropped because its lookup goes through
    // localizationsFor(info_), which reads CFBundleLocalizations and CFBundleDevelopmentRegion
    // from the new values; tables set with setStringsTable are kept.
    loadedTables_.erase("InfoPlist");
}

bool Bundle::loadInfoDictionaryFromFile(const std::string& path) {
    auto read = readDictionary(path);
    if (!read) return false;
    // Goes through setInfoDictionary so the cached InfoPlist table is dropped as well.
    setInfoDictionary(Value(std::move(*read)));
    return true;
}

Value Bundle::localizedInfoDictionary() const {
    std::lock_guard lock(mutex_);
    Dictionary info = *info_.dictionary();
    // Table keys replace matching top-level Info keys and the other keys are kept.
    if (const Dictionary* table = loadTableLocked("InfoPlist")) {
        for (const auto& [key, value] : *table) info[key] = value;
    }
    return Value(std::move(info));
}

std::optional<Value> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (const Value* value = info_.find(key)) return *value;
    return std::nullopt;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
    auto value = objectForInfoDictionaryKey(key);
    if (!value) return std::nullopt;
    return value->stringValue();
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    return infoString("CFBundleIdentifier");
}
std::optional<std::string> Bundle::shortVersionString() const {
    return infoString("CFBundleShortVersionString");
}
std::optional<std::string> Bundle::buildVersion() const { return infoString("CFBundleVersion"); }
std::optional<std::string> Bundle::executableName() const {
    return infoString("CFBundleExecutable");
}

std::vector<std::string> Bundle::preferredLocalizations() const {
    // infoDictionary returns a copy taken under the lock, so localizationsFor works on that
    // snapshot without holding mutex_.
    return localizationsFor(infoDictionary());
}

// Names come from .lproj folders, then CFBundleLocalizations, and may repeat; add keeps each name
// once, in order of first match.
std::vector<std::string> Bundle::localizationsFor(const Value& info) const {
    std::vector<std::string> available;
    if (auto names = FileManager::contentsOfDirectory(path_)) {
        for (const auto& name : *names) {
            // The size check skips a folder named just ".lproj"; "de.lproj" gives "de".
            if (name.size() > 6 && name.ends_with(".lproj")) {
                available.push_back(name.substr(0, name.size() - 6));
            }
        }
    }
    if (const Value* listed = info.find("CFBundleLocalizations")) {
        if (const Array* array = listed->array()) {
            for (const auto& item : *array) {
                if (const std::string* name = item.string()) available.push_back(*name);
            }
        }
    }
    std::vector<std::string> result;
    auto add = [&](const std::string& name) {
        if (std::find(result.begin(), result.end(), name) == result.end()) result.push_back(name);
    };
    // E.g. languages {"de-DE", "en"} with folders en and de: "de-DE" matches "de" by prefix, then
    // "en" matches itself, giving {"de", "en"}, and the development region "en" is already
    // present.
    for (const auto& language : Device::profile().preferredLanguages) {
        for (const auto& name : available) {
            // "en-GB" also matches a bundle that only has "en".
            if (name == language || language.starts_with(name + "-")) add(name);
        }
    }
    if (const Value* development = info.find("CFBundleDevelopmentRegion")) {
        if (const std::string* name = development->string()) add(*name);
    }
    // Ensures at least one name: the first available one, or "en" when the bundle has none.
    if (result.empty()) add(available.empty() ? "en" : available.front());
    return result;
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view subdirectory) const {
    // An empty name, or any part holding ".." or a NUL, finds nothing.
    if (name.empty() || !isSafeName(name) || !isSafeName(type) || !isSafeName(subdirectory)) {
        return std::nullopt;
    }
    std::string file(name);
    if (!type.empty()) file.append(".").append(type);
    std::string sub = subdirectory.empty() ? std::string() : std::string(subdirectory) + "/";
    // The unlocalized path is tried first, so a file in the bundle folder wins over any .lproj
    // copy.
    std::vector<std::string> candidates{path_ + "/" + sub + file};
    for (const auto& localization : preferredLocalizations()) {
        candidates.push_back(path_ + "/" + localization + ".lproj/" + sub + file);
    }
    for (const auto& candidate : candidates) {
        if (FileManager::fileExists(candidate)) return candidate;
    }
    return std::nullopt;
}

// Caller holds mutex_. Set tables win over tables read from files. A table found in no file is
// still cached as empty, so later lookups do not touch the disk again. The returned pointer stays
// valid while the map entry exists.
const Dictionary* Bundle::loadTableLocked(const std::string& table) const {
    if (auto it = setTables_.find(table); it != setTables_.end()) return &it->second;
    if (auto it = loadedTables_.find(table); it != loadedTables_.end()) return &it->second;
    // A rejected table name gives null and is not cached.
    if (!isSafeName(table)) return nullptr;
    Dictionary strings;
    std::vector<std::string> candidates;
    // The .lproj files in preference order come before the bundle-folder file, and the first one
    // readable as a dictionary wins.
    for (const auto& localization : localizationsFor(info_)) {
        candidates.push_back(path_ + "/" + localization + ".lproj/" + table + ".strings");
    }
    candidates.push_back(path_ + "/" + table + ".strings");
    for (const auto& candidate : candidates) {
        if (auto read = readDictionary(candidate)) {
            strings = std::move(*read);
            break;
        }
    }
    return &loadedTables_.emplace(table, std::move(strings)).first->second;
}

std::string Bundle::localizedStringForKey(std::string_view key, std::string_view value,
                                          std::string_view table) const {
    std::string name = table.empty() ? std::string("Localizable") : std::string(table);
    {
        std::lock_guard lock(mutex_);
        if (const Dictionary* strings = loadTableLocked(name)) {
            if (auto it = strings->find(key); it != strings->end()) {
                // A non-string value is ignored and falls through to the fallback below.
                if (const std::string* text = it->second.string()) return *text;
            }
        }
    }
    // Reached after the lock is released; e.g. key "Missing" with an empty value returns
    // "Missing".
    return value.empty() ? std::string(key) : std::string(value);
}

void Bundle::setStringsTable(std::string table, Dictionary strings) {
    std::lock_guard lock(mutex_);
    // loadedTables_ keeps any file-read entry of the same name, but loadTableLocked no longer
    // reaches it.
    setTables_[std::move(table)] = std::move(strings);
}

}  // namespace pf
