/*
 * Lists the photos in one folder: files with image extensions, newest modification first. The
 * folder is the container's default or one set for the process. newestPhoto walks that list until
 * a file decodes.
 */
#include "ui/PhotoLibrary.h"

#include <algorithm>

#include "platform/FileManager.h"
#include "platform/Text.h"
#include "ui/Image.h"

namespace ui {

namespace {

std::optional<std::string>& overrideDirectory() {
    // One override per process, kept in a function-local static.
    static std::optional<std::string> directory;
    return directory;
}

bool isPhotoName(const std::string& name) {
    // Extensions match regardless of case, so "IMG.JPG" counts.
    const std::string lower = pf::text::lowercase(name);
    for (const char* extension : {".jpg", ".jpeg", ".png"}) {
        if (lower.ends_with(extension)) return true;
    }
    return false;
}

}  // namespace

std::string PhotoLibrary::directory() {
    // The default is rebuilt on each call from the container directory.
    return overrideDirectory().value_or(pf::FileManager::containerDirectory() + "/Media/DCIM");
}

void PhotoLibrary::setDirectory(std::optional<std::string> directory) {
    overrideDirectory() = std::move(directory);
}

std::vector<std::string> PhotoLibrary::photos() {
    struct Entry {
        std::string path;
        double modified;
    };
    std::vector<Entry> entries;
    const std::string folder = directory();
    for (const auto& name :
         pf::FileManager::contentsOfDirectory(folder).value_or(std::vector<std::string>{})) {
        if (!isPhotoName(name)) continue;
        auto attributes = pf::FileManager::attributesOfItem(folder + "/" + name);
        // Skips names whose attributes cannot be read and anything not a regular file, such as a
        // folder named "x.png".
        if (!attributes || attributes->type != pf::FileType::Regular) continue;
        entries.push_back(
            {folder + "/" + name, attributes->modificationDate.timeIntervalSinceReferenceDate()});
    }
    // Newest first; a stable sort keeps equal times in the order the folder listing gave.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    std::vector<std::string> paths;
    for (auto& entry : entries) paths.push_back(std::move(entry.path));
    return paths;
}

std::shared_ptr<Image> PhotoLibrary::newestPhoto() {
    for (const auto& path : photos()) {
        // Files that fail to decode are skipped in favour of the next newest.
        if (auto image = Image::imageWithContentsOfFile(path)) return image;
    }
    return nullptr;
}

}  // namespace ui
