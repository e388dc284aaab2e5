#pragma once

// File-system helpers in place of the platform's file manager: folders created
// with a mode, atomic writes, attributes, extended attributes (with a sidecar
// file where the file system has none) and the app's container folders.
// Stateless apart from the container location; every member may be called
// from any thread. Failures are reported as pf::Error in NSPOSIXErrorDomain.
//
// Example:
//   auto dir = pf::FileManager::cachesDirectory() + "/Logs";
//   pf::FileManager::createDirectory(dir);  // 0700, with intermediates
//   pf::FileManager::writeFileAtomically(dir + "/a.log", bytes);  // 0600

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Date.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace pf {

// Domain of the errors reported here; the code is the errno value.
inline constexpr std::string_view kPOSIXErrorDomain = "NSPOSIXErrorDomain";

enum class FileType { Regular, Directory, SymbolicLink, Other };

struct FileAttributes {
    FileType type = FileType::Other;
    std::uint64_t size = 0;
    Date modificationDate;
    mode_t permissions = 0;  // the permission bits only (07777)
};

struct FileSystemAttributes {
    std::uint64_t size = 0;      // bytes in the file system
    std::uint64_t freeSize = 0;  // bytes available to this user
};

class FileManager {
public:
    FileManager() = delete;

    // Container of the app's files: KX_CONTAINER_DIR when set, else
    // $XDG_DATA_HOME/kx/container (or ~/.local/share/kx/container). A path set with
    // setContainerDirectory wins over both. The folder is created 0700 when missing.
    static std::string containerDirectory();
    // Overrides the container location for this process (host or test); nothing restores
    // the environment's choice.
    static void setContainerDirectory(std::optional<std::string> path);

    // Standard folders below the container, each created 0700 when missing:
    // Library, Library/Caches, Library/Application Support, Documents, tmp.
    static std::string libraryDirectory();
    static std::string cachesDirectory();
    static std::string applicationSupportDirectory();
    static std::string documentsDirectory();
    static std::string temporaryDirectory();
    // The shared container of an app group (below the container, "Shared/AppGroup/<id>"),
    // created 0700; nothing when the identifier is empty or holds "/", "\" or "..".
    static std::optional<std::string> containerDirectoryForApplicationGroup(
        std::string_view groupIdentifier);

    // The folder a path names its file in ("." for a bare name, "/" at the root).
    static std::string parentDirectory(const std::string& path);
    // The path's last component as the platform's path helpers give it: trailing slashes do not
    // count ("a/b/" gives "b"), "/" stays "/", a bare name is itself. Also serves URL texts.
    static std::string lastPathComponent(std::string_view path);
    // Creates the folder with the permission bits given (0700 by default), and with
    // intermediate folders (same mode) when asked. Folders are created with that mode
    // (never wider for a moment); the umask is undone only where it removed bits the caller
    // asked for. An existing folder is success and keeps its mode.
    static bool createDirectory(const std::string& path, mode_t mode = 0700,
                                bool withIntermediateDirectories = true, ErrorPtr* error = nullptr);
    // Names in the folder (no "." or ".."), sorted byte-wise.
    [[nodiscard]] static std::optional<std::vector<std::string>> contentsOfDirectory(
        const std::string& path, ErrorPtr* error = nullptr);
    // Removes a file, a link (not its target) or a folder with all it holds; its extended
    // attribute sidecar goes too. A missing item is an error (ENOENT).
    static bool removeItem(const std::string& path, ErrorPtr* error = nullptr);
    // True when something (also a dangling link) is at the path.
    [[nodiscard]] static bool fileExists(const std::string& path, bool* isDirectory = nullptr);
    // Attributes of the item itself (a link is not followed).
    [[nodiscard]] static std::optional<FileAttributes> attributesOfItem(const std::string& path,
                                                                        ErrorPtr* error = nullptr);
    // Size and free space of the file system holding path.
    [[nodiscard]] static std::optional<FileSystemAttributes> attributesOfFileSystem(
        const std::string& path, ErrorPtr* error = nullptr);

    // Writes bytes to path through a temporary file in the same folder and a rename, so
    // readers see the old or the new content, never a part. The file gets mode (exactly)
    // from its creation; the data is flushed to disk before the rename.
    static bool writeFileAtomically(const std::string& path, std::string_view bytes,
                                    mode_t mode = 0600, ErrorPtr* error = nullptr);
    static bool writeFileAtomically(const std::string& path, const Data& bytes, mode_t mode = 0600,
                                    ErrorPtr* error = nullptr);
    // Removes the temporaries "<path>.<16 hex>.tmp" that writers of path left when they died
    // mid-write; a live writer's temporary (it holds an flock on it) stays. Returns how many
    // went. writeFileAtomically calls it before each write; owners of a file call it when they
    // first open it.
    static std::size_t removeStaleTemporaries(const std::string& path);
    // Reads a whole regular file; fails (EFBIG) when it is larger than maxSize.
    [[nodiscard]] static std::optional<Data> readFile(const std::string& path,
                                                      ErrorPtr* error = nullptr,
                                                      std::uint64_t maxSize = UINT64_MAX);

    // Extended attributes by platform name (such as "com.apple.MobileBackup"); stored in the
    // "user." namespace. Where the file system refuses them (ENOTSUP), they live in a sidecar
    // property list "._<name>" beside the item.
    static bool setExtendedAttribute(const std::string& path, std::string_view name,
                                     const Data& value, ErrorPtr* error = nullptr);
    [[nodiscard]] static std::optional<Data> extendedAttribute(const std::string& path,
                                                               std::string_view name,
                                                               ErrorPtr* error = nullptr);
    static bool removeExtendedAttribute(const std::string& path, std::string_view name,
                                        ErrorPtr* error = nullptr);
    // Tests: makes every extended attribute go to the sidecar, as on a file system
    // without them.
    static void setForceSidecarExtendedAttributesForTesting(bool force);

    // Returns the POSIX error for errno value code with a text naming the operation and path.
    static ErrorPtr posixError(int code, std::string_view operation, std::string_view path);
};

}  // namespace pf
