#pragma once

// Folders of their own for one test: a TemporaryFolder under /tmp (or a given folder), and a
// TemporaryContainer, which can also stand in as the app's container directory. The one place
// that makes temporary folders for tests, benchmarks and fuzz targets. Header-only, so
// platform's own tests use it without linking `testing`. One per use; not thread-safe.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/FileManager.h"

namespace kxtest {

// A fresh folder, deleted with all it holds; it never touches the container directory, so
// helpers that live beside a container (log sockets, a child's folder) can use it.
class TemporaryFolder {
public:
    TemporaryFolder() = default;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() { remove(); }

    // Makes /tmp/<prefix>-XXXXXX. Returns false when no folder could be made.
    [[nodiscard]] bool create(std::string_view prefix) { return createIn("/tmp", prefix); }

    // As create(), in `parent` instead of /tmp: for tests that need a particular file system
    // (the build folder's, for hard links to the test program; a tmpfs).
    [[nodiscard]] bool createIn(std::string_view parent, std::string_view prefix) {
        std::string pattern = std::string(parent) + "/" + std::string(prefix) + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) return false;
        path_ = pattern;
        return true;
    }

    // Deletes the folder with all it holds. Does nothing when there is no folder. Never
    // throws: it runs in destructors, also of statics at exit, where a writer that is still
    // finishing (a queue's atomic write renaming its temporary) can change the folder while it
    // is walked; a few more passes catch up with it.
    void remove() {
        if (path_.empty()) return;
        std::error_code error;
        for (int pass = 0; pass < 8; ++pass) {
            error.clear();
            std::filesystem::remove_all(path_, error);
            if (!error) break;
        }
        path_.clear();
    }

    // The folder; empty before create() and after remove().
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Example:
//   ASSERT_TRUE(container_.create("kx-keychain", "container"));
//   ...
//   container_.remove();  // or let the destructor do it
class TemporaryContainer {
public:
    TemporaryContainer() = default;
    TemporaryContainer(const TemporaryContainer&) = delete;
    TemporaryContainer& operator=(const TemporaryContainer&) = delete;
    ~TemporaryContainer() { remove(); }

    // Makes a fresh folder /tmp/<prefix>-XXXXXX and, given a containerName, makes
    // <folder>/<containerName> the container directory. Returns false when no folder could
    // be made.
    [[nodiscard]] bool create(std::string_view prefix,
                              std::optional<std::string_view> containerName = std::nullopt) {
        if (!folder_.create(prefix)) return false;
        if (containerName) {
            pf::FileManager::setContainerDirectory(path() + "/" + std::string(*containerName));
        }
        return true;
    }

    // Puts the container directory back to its default and deletes the folder with all it
    // holds. Does nothing when there is no folder.
    void remove() {
        if (path().empty()) return;
        pf::FileManager::setContainerDirectory(std::nullopt);
        folder_.remove();
    }

    // The folder; empty before create() and after remove().
    const std::string& path() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
};

}  // namespace kxtest
