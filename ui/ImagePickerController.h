#pragma once

// Picks one photo of the photo library (PhotoLibrary's folder), as the platform's image picker
// on the library source: a grid of the photos, newest first, and a Cancel button. Choosing a
// photo hands its image and reference URL ("file://" and its path) to the delegate, which
// dismisses the picker. Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/ViewController.h"

namespace ui {

class ImagePickerController;

// What was picked: the image as read, and where it came from.
struct ImagePickerMediaInfo {
    ImagePtr originalImage;
    std::optional<std::string> referenceURL;
};

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(
        ImagePickerController& picker, const ImagePickerMediaInfo& info) = 0;
    virtual void imagePickerControllerDidCancel(ImagePickerController& picker) = 0;
};

enum class ImagePickerControllerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

class ImagePickerController : public ViewController {
public:
    ImagePickerController() = default;

    ImagePickerControllerSourceType sourceType() const { return sourceType_; }
    void setSourceType(ImagePickerControllerSourceType type) { sourceType_ = type; }
    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    std::weak_ptr<ImagePickerControllerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<ImagePickerControllerDelegate> d) { delegate_ = std::move(d); }

    void viewDidLoad() override;
    // The photo paths shown, in order.
    const std::vector<std::string>& photos() const { return photos_; }
    // Picks the photo at the index (what a tap on its thumbnail does); a photo that no longer
    // reads is handed over without an image.
    void pickPhotoAtIndex(std::size_t index);
    void cancel();

private:
    ImagePickerControllerSourceType sourceType_ = ImagePickerControllerSourceType::PhotoLibrary;
    bool allowsEditing_ = false;
    std::weak_ptr<ImagePickerControllerDelegate> delegate_;
    std::vector<std::string> photos_;
};

}  // namespace ui
