/*
 * Keeps a key-value store persisted as a property-list dictionary file that several instances and
 * processes may share. Reads keep an in-memory copy (values_) and reload it only when an inotify
 * watch on the folder, or failing that a stat-based stamp, shows the file changed. A write records
 * its change in pending_, takes a lock file, rereads to merge what other processes stored, replays
 * the pending changes, writes atomically and re-stamps. Registered defaults sit beneath stored
 * values in memory and are never written. Every public method holds mutex_, and the *Locked
 * helpers expect it held.
 */
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/Bundle.h"
#include "platform/FileLock.h"
#include "platform/FileManager.h"
#include "platform/ProcessInfo.h"
#include "platform/PropertyList.h"
#include "platform/ScopedFd.h"

namespace pf {

namespace {

// 64 << 20 is 67,108,864 bytes; a larger file is not read and counts as an empty dictionary.
constexpr std::uint64_t kMaxFileBytes = 64 << 20;

// Caches instances so that every call for the same standard or suite name shares one object, and
// with it one mutex_ and one pending_.
std::mutex instancesMutex;
std::shared_ptr<UserDefaults> standardInstance;  // guarded by instancesMutex
std::map<std::string, std::shared_ptr<UserDefaults>, std::less<>>
    suites;  // guarded by instancesMutex

// The name becomes a file name inside a path, so empty, ".", any slash or backslash, and ".."
// anywhere (even "a..b") are refused.
bool safeName(std::string_view name) {
    return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

bool containsNull(const Value& value) {
    if (value.isNull()) return true;
    if (const Array* array = value.array()) {
        for (const auto& item : *array) {
            if (containsNull(item)) return true;
        }
    } else if (const Dictionary* dictionary = value.dictionary()) {
        for (const auto& [key, item] : *dictionary) {
            if (containsNull(item)) return true;
        }
    }
    return false;
}

// Joins seconds and nanoseconds into one count; {2 s, 5 ns} gives 2,000,000,005.
std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::optional<std::string> parseableText(const Value& value) {
    if (const std::string* text = value.string()) return *text;
    return std::nullopt;
}

// What stringForKey answers for a stored value.
std::optional<std::string> textOf(const Value* value) {
    if (!value) return std::nullopt;
    if (const std::string* text = value->string()) return *text;
    if (value->isNumber()) return value->description();
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching isspace as negative values,
    // which is undefined.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    std::lock_guard lock(instancesMutex);
    if (!standardInstance) {
        // The name falls back from the bundle identifier to the process name and then to
        // "standard", taking the first one that is safe.
        std::string name = Bundle::mainBundle()->bundleIdentifier().value_or("");
        if (!safeName(name)) name = ProcessInfo::processInfo().processName();
        if (!safeName(name)) name = "standard";
        standardInstance = std::make_shared<UserDefaults>(
            Passkey{}, FileManager::libraryDirectory() + "/Preferences/" + name + ".plist");
    }
    return standardInstance;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view name) {
    // An unsafe name or a missing group container returns null and caches nothing, so a later call
    // tries again.
    if (!safeName(name)) return nullptr;
    std::lock_guard lock(instancesMutex);
    if (auto it = suites.find(name); it != suites.end()) return it->second;
    auto container = FileManager::containerDirectoryForApplicationGroup(name);
    if (!container) return nullptr;
    auto instance = std::make_shared<UserDefaults>(
        Passkey{}, *container + "/Library/Preferences/" + std::string(name) + ".plist");
    suites.emplace(std::string(name), instance);
    return instance;
}

std::shared_ptr<UserDefaults> UserDefaults::withFile(std::string path) {
    // Not cached: two calls for one path give two instances with separate mutexes, which
    // coordinate only through the lock file and the file stamps.
    return std::make_shared<UserDefaults>(Passkey{}, std::move(path));
}

void UserDefaults::resetForTesting() {
    std::lock_guard lock(instancesMutex);
    // Callers that already hold an instance keep it; only later lookups get fresh ones.
    standardInstance.reset();
    suites.clear();
}

namespace {

// What could change the file: written in place, replaced, created, removed, its mode changed.
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

// folder_ and name_ are derived from path_, so path_ must be declared before them.
UserDefaults::UserDefaults(Passkey, std::string path)
    : path_(std::move(path)),
      folder_(FileManager::parentDirectory(path_)),
      name_(FileManager::lastPathComponent(path_)) {}

// Reads every event the watch has queued; true when none concerns the file and the watch still
// holds. A lost watch (the folder removed or moved, the queue overflowed) ends watching.
bool UserDefaults::unchangedSinceWatchedLocked() const {
    // Each event is a header followed by event->len bytes of NUL-padded name, so the offset
    // advances by both together.
    alignas(inotify_event) char buffer[4096];
    bool unchanged = true;
    for (;;) {
        const ssize_t got = ::read(watch_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // The descriptor is non-blocking, so an empty queue ends the loop instead of waiting.
        if (got <= 0) break;  // EAGAIN: nothing (more) queued
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // These masks mean the watch itself is gone or events were dropped, so nothing more
            // can be trusted from it. The name check that follows compares only up to the first
            // NUL of the padded name.
            if (event->mask &
                (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                watching_ = false;
                unchanged = false;
            } else if (event->len > 0 && name_ == event->name) {
                unchanged = false;
            }
        }
    }
    if (!watching_) {
        // Starts afresh at the next full look, on whatever folder the path names then.
        watch_.reset();
        watchTried_ = false;
    }
    return unchanged;
}

// Puts the watch in place, before the file is looked at, so that no change after that look
// goes unseen. Without a folder yet (or without inotify) reads keep checking the file itself.
void UserDefaults::watchLocked() const {
    if (watching_) return;
    if (!watch_) {
        // watchTried_ keeps a failed inotify_init1 from being retried on every read.
        if (watchTried_) return;  // no inotify here: every read looks at the file
        watchTried_ = true;
        watch_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!watch_) return;
    }
    // IN_ONLYDIR makes this fail while the folder does not exist yet. In that case watching_ stays
    // false and each refresh tries again with the same inotify descriptor.
    watching_ = ::inotify_add_watch(
                    watch_.get(), folder_.c_str(),
                    kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK) >= 0;
    if (watching_) (void)unchangedSinceWatchedLocked();  // what came before is read below
}

void UserDefaults::refreshLocked() const {
    // The fast path: with a known stamp and an intact watch that reports nothing about the file, a
    // read costs only the non-blocking drain.
    if (stamp_ && watching_ && unchangedSinceWatchedLocked()) return;
    watchLocked();
    // A default FileStamp stands for "no file", so a missing file compares equal to a previous
    // missing file.
    FileStamp now;
    // Without the watch's word, an unchanged file costs one stat.
    struct stat quick {};
    // Device, inode, size, mtime and ctime must all match. A replacement by rename changes the
    // inode even when the size and times agree.
    if (stamp_ && ::stat(path_.c_str(), &quick) == 0 && S_ISREG(quick.st_mode) &&
        *stamp_ == FileStamp{quick.st_dev, quick.st_ino, quick.st_size, nanoseconds(quick.st_mtim),
                             nanoseconds(quick.st_ctim)}) {
        return;
    }
    // Runs only when stamp_ is empty, that is, on this instance's first look and after a failed
    // re-stamp.
    if (!stamp_) FileManager::removeStaleTemporaries(path_);  // first look at the file
    ScopedFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    struct stat st {};
    // A missing or unreadable file, or one that is not regular, counts as empty. If it was already
    // absent, values_ is left as it is; it already holds the pending changes.
    if (!file || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (stamp_ && *stamp_ == now) return;  // still no file
        stamp_ = now;
        values_.clear();
    } else {
        now = FileStamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim),
                        nanoseconds(st.st_ctim)};
        // Checked again on the opened descriptor, since the path may have been replaced between
        // stat and open.
        if (stamp_ && *stamp_ == now) return;
        Data bytes;
        bool readable = static_cast<std::uint64_t>(st.st_size) <= kMaxFileBytes;
        if (readable) {
            bytes.resize(static_cast<std::size_t>(st.st_size));
            std::size_t done = 0;
            while (done < bytes.size()) {
                ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
                if (got < 0 && errno == EINTR) continue;
                // A file truncated while being read stops the loop early. The bytes are cut to
                // what arrived and will then most likely fail to parse.
                if (got <= 0) break;
                done += static_cast<std::size_t>(got);
            }
            bytes.resize(done);
        }
        file.reset();
        // A file that is not a property-list dictionary (corrupt, truncated, foreign) reads
        // as empty; the next write replaces it.
        values_.clear();
        if (readable) {
            if (auto value = plist::read(bytes); value && value->dictionary()) {
                values_ = *value->dictionary();
            }
        }
        stamp_ = now;
    }
    // Changes not yet written are replayed over every fresh read, so a failed write does not lose
    // them: they stay visible and are retried by the next write or synchronize. An empty optional
    // means removal.
    for (const auto& [key, change] : pending_) {
        if (change) {
            values_[key] = *change;
        } else {
            values_.erase(key);
        }
    }
}

// The reread happens while the lock file is held, so nothing another process stores between that
// read and this write is lost. pending_ is cleared only after the atomic write succeeds.
bool UserDefaults::writeLocked() {
    FileManager::createDirectory(folder_, 0700, true);
    FileLock lock(path_ + ".lock");
    refreshLocked();  // merge with what another process stored meanwhile
    auto bytes = plist::write(Value(values_));
    if (!bytes || !FileManager::writeFileAtomically(path_, *bytes, 0600)) return false;
    pending_.clear();
    struct stat st {};
    // Stamping the file just written spares the next refresh a reread of this process's own write.
    // If stat fails, the stamp is dropped and the next look reads in full.
    if (::stat(path_.c_str(), &st) == 0) {
        stamp_ = FileStamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim),
                           nanoseconds(st.st_ctim)};
    } else {
        stamp_.reset();
    }
    return true;
}

const Value* UserDefaults::findLocked(std::string_view key) const {
    if (auto it = values_.find(key); it != values_.end()) return &it->second;
    // Stored values shadow registered defaults of the same key.
    if (auto it = registered_.find(key); it != registered_.end()) return &it->second;
    return nullptr;
}

std::optional<Value> UserDefaults::lookupLocked(std::string_view key) const {
    refreshLocked();
    if (const Value* value = findLocked(key)) return *value;
    return std::nullopt;
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return lookupLocked(key);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return textOf(findLocked(key));
}

std::vector<std::optional<std::string>> UserDefaults::stringsForKeys(
    std::initializer_list<std::string_view> keys) const {
    std::vector<std::optional<std::string>> texts;
    texts.reserve(keys.size());
    std::lock_guard lock(mutex_);
    refreshLocked();
    for (std::string_view key : keys) texts.push_back(textOf(findLocked(key)));
    return texts;
}

std::optional<std::int64_t> UserDefaults::integerForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (value->isNumber()) return value->integerValue();
    if (auto text = parseableText(*value)) {
        std::string_view digits = trimmed(*text);
        // from_chars takes no leading '+', so it is dropped here: " +7 " gives 7. The whole
        // trimmed text must be consumed, so "7x" fails.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        std::int64_t result = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
        if (ec == std::errc() && !digits.empty() && ptr == digits.data() + digits.size()) {
            return result;
        }
        // Text that is not a whole integer, or that overflows int64, falls back to doubleForKey,
        // which looks the key up again; "3.9" gives 3, truncated toward zero.
        if (auto real = doubleForKey(key)) return static_cast<std::int64_t>(*real);
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (value->isNumber()) return value->doubleValue();
    if (auto text = parseableText(*value)) {
        std::string_view digits = trimmed(*text);
        double result = 0;
        // from_chars reads in the C locale whatever the process's locale.
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
        // Empty or whitespace-only text fails, as do "inf" and "nan" through isfinite; "1e3" gives
        // 1000.
        if (ec == std::errc() && !digits.empty() && ptr == digits.data() + digits.size() &&
            std::isfinite(result)) {
            return result;
        }
    }
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (value->isNumber()) return value->boolValue();
    if (auto text = parseableText(*value)) {
        // Only these eight exact spellings count, with no trimming, so "Yes" or " yes" gives
        // nothing.
        if (*text == "YES" || *text == "yes" || *text == "true" || *text == "1") return true;
        if (*text == "NO" || *text == "no" || *text == "false" || *text == "0") return false;
    }
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
    auto value = objectForKey(key);
    // No conversion here: only a value of the matching kind is returned, and the same holds for
    // the dictionary and array getters below.
    if (value && value->data()) return *value->data();
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (value && value->dictionary()) return *value->dictionary();
    return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (value && value->array()) return *value->array();
    return std::nullopt;
}

bool UserDefaults::setObject(const Value& value, std::string_view key) {
    if (value.isNull()) return removeObjectForKey(key);
    // A null nested anywhere refuses the whole value and leaves the store unchanged.
    if (containsNull(value)) return false;
    std::lock_guard lock(mutex_);
    refreshLocked();
    // A plain value the file already holds, of the same kind, with nothing else pending: the
    // file would come out the same, so it is not written (and synced) again.
    if (pending_.empty() && !value.isArray() && !value.isDictionary()) {
        auto stored = values_.find(key);
        // The kind is compared as well as ==, so a value that is equal but of another kind is
        // still written.
        if (stored != values_.end() && stored->second.kind() == value.kind() &&
            stored->second == value) {
            return true;
        }
    }
    // Setting values_ too makes the change readable at once, even if the write below fails.
    pending_[std::string(key)] = value;
    values_[std::string(key)] = value;
    return writeLocked();
}

bool UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    // Nothing to remove and nothing pending: the file stays as it is.
    if (pending_.empty() && values_.find(key) == values_.end()) return true;
    // The removal is recorded as an empty optional in pending_, so refresh keeps replaying the
    // erase until a write succeeds.
    pending_[std::string(key)] = std::nullopt;
    values_.erase(std::string(key));
    return writeLocked();
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    // Registered defaults live only in memory and are never written; a later registration replaces
    // an earlier one key by key.
    for (const auto& [key, value] : defaults) registered_[key] = value;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    refreshLocked();
    Dictionary all = registered_;
    // Stored values overwrite registered ones of the same key.
    for (const auto& [key, value] : values_) all[key] = value;
    return all;
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    // Returns false only when the retried write fails; with nothing pending, it just rereads the
    // file.
    if (!pending_.empty()) return writeLocked();
    refreshLocked();
    return true;
}

}  // namespace pf
