#pragma once

// A folder of its own under /tmp for one test, which can stand in as the app's container
// directory. Header-only, so platform's own tests use it without linking `testing`.
// One per test; not thread-safe.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileManager.h"

namespace kxtest {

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
        std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) return false;
        path_ = pattern;
        if (containerName) {
            pf::FileManager::setContainerDirectory(path_ + "/" + std::string(*containerName));
        }
        return true;
    }

    // Puts the container directory back to its default and deletes the folder with all it
    // holds. Does nothing when there is no folder.
    void remove() {
        if (path_.empty()) return;
        pf::FileManager::setContainerDirectory(std::nullopt);
        std::filesystem::remove_all(path_);
        path_.clear();
    }

    // The folder; empty before create() and after remove().
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace kxtest
