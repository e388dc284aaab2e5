#pragma once

// The device's saved photos: the image files (JPEG, PNG) of one folder in the container
// ("Media/DCIM" unless set), newest first by modification time. Stands in for the system's
// photo library for the image picker and the newest-photo lookup. Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class Image;

class PhotoLibrary {
public:
    PhotoLibrary() = delete;

    static std::string directory();
    // Another folder (tests); nothing puts the default back.
    static void setDirectory(std::optional<std::string> directory);
    // Full paths of the photos, the newest first (ties by name).
    static std::vector<std::string> photos();
    // The newest photo that decodes, or null.
    static std::shared_ptr<Image> newestPhoto();
};

}  // namespace ui
