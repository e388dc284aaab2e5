#pragma once

// Persistent key-value settings, in place of the platform's user defaults: the
// standard defaults of the app and named app-group suites, each one binary
// property list file in the container. Every change is written through at
// once (temporary file and rename, under a lock file, merged key by key with
// what other processes stored), and every read notices a file changed by
// another process: through a watch on the file's folder, so that a read with
// nothing changed costs one look at the watch, not a walk of the file's path.
// Shared; every member may be called from any thread.
//
// Example:
//   auto defaults = pf::UserDefaults::standard();
//   defaults->setObject("0a11224fffe12345", "BridgeId");
//   auto id = defaults->stringForKey("BridgeId");

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ScopedFd.h"
#include "platform/Value.h"

namespace pf {

class UserDefaults {
    struct Passkey {};

public:
    // The app's own defaults: "Library/Preferences/<bundle identifier>.plist" in the
    // container (the process name stands in for a missing identifier).
    static std::shared_ptr<UserDefaults> standard();
    // The suite of an app group, in the group's shared container
    // ("Shared/AppGroup/<name>/Library/Preferences/<name>.plist"); null for a name that is
    // empty or holds "/", "\" or "..". The same name gives the same instance.
    static std::shared_ptr<UserDefaults> suite(std::string_view name);
    // Defaults kept in the given file (tests, tools).
    static std::shared_ptr<UserDefaults> withFile(std::string path);
    // Forgets the cached standard and suite instances, so that the next call opens them
    // from the current container (tests). Instances already handed out keep working.
    static void resetForTesting();

    UserDefaults(Passkey, std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& filePath() const { return path_; }

    // The stored value, else the registered default, else nothing.
    std::optional<Value> objectForKey(std::string_view key) const;
    // A string; a number is given as its text.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // What stringForKey gives for each key, in order, from one look at the file (a caller that
    // needs several settings pays for one check of the file, not one each).
    std::vector<std::optional<std::string>> stringsForKeys(
        std::initializer_list<std::string_view> keys) const;
    // A number (reals truncated), or a string that is wholly a number (blanks around it
    // allowed).
    std::optional<std::int64_t> integerForKey(std::string_view key) const;
    std::optional<double> doubleForKey(std::string_view key) const;
    // A number (non-zero is true), or a string "YES"/"true"/"1" (true) or "NO"/"false"/"0".
    std::optional<bool> boolForKey(std::string_view key) const;
    // The other kinds answer only for their own kind.
    std::optional<Data> dataForKey(std::string_view key) const;
    std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;

    // Stores the value and writes the file. The null placeholder as the value removes the
    // key (as a nil object does on the platform); a value holding the null placeholder
    // inside is refused (false), as property lists cannot carry it. Returns false also when
    // the file could not be written; the change then stays pending for synchronize().
    bool setObject(const Value& value, std::string_view key);
    bool setInteger(std::int64_t value, std::string_view key) { return setObject(value, key); }
    bool setBool(bool value, std::string_view key) { return setObject(value, key); }
    bool setDouble(double value, std::string_view key) { return setObject(value, key); }
    bool removeObjectForKey(std::string_view key);

    // Values that answer when nothing is stored under their key; not written to the file.
    void registerDefaults(const Dictionary& defaults);
    // Stored values laid over the registered ones.
    Dictionary dictionaryRepresentation() const;

    // Writes pending changes and re-reads the file when another process changed it.
    // Returns false when pending changes could not be written.
    bool synchronize();

private:
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedNanoseconds = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };

    void refreshLocked() const;
    bool unchangedSinceWatchedLocked() const;
    void watchLocked() const;
    bool writeLocked();
    std::optional<Value> lookupLocked(std::string_view key) const;
    const Value* findLocked(std::string_view key) const;  // no refresh

    const std::string path_;
    const std::string folder_;  // where path_ lies, and its last component
    const std::string name_;
    mutable std::mutex mutex_;
    mutable Dictionary values_;                                         // guarded by mutex_
    mutable std::optional<FileStamp> stamp_;                            // guarded by mutex_
    std::map<std::string, std::optional<Value>, std::less<>> pending_;  // guarded by mutex_
    Dictionary registered_;                                             // guarded by mutex_
    // An inotify descriptor watching folder_ (none when watches are unavailable), and whether
    // the watch is in place: while it is, no event for the file means no change since the
    // last full look.
    mutable ScopedFd watch_;           // guarded by mutex_
    mutable bool watchTried_ = false;  // guarded by mutex_
    mutable bool watching_ = false;    // guarded by mutex_
};

}  // namespace pf
