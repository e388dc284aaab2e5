#include "ui/ImagePickerController.h"

#include "ui/BarButtonItem.h"
#include "ui/PhotoLibrary.h"
#include "ui/ScrollView.h"

namespace ui {

// Builds a grid of photo buttons in a scroll view from PhotoLibrary's paths, read once here. Taps
// and Cancel reach the controller through a weak pointer, and the controller passes results on to
// a weak delegate. pickPhotoAtIndex reads the file again, so the thumbnail and the picked image
// come from separate reads.
void ImagePickerController::viewDidLoad() {
    setTitle("Photos");
    auto root = view();
    root->setBackgroundColor(Color::whiteColor());
    auto grid = std::make_shared<ScrollView>(root->bounds());
    root->addSubview(grid);
    photos_ = PhotoLibrary::photos();
    constexpr double kSide = 79, kGap = 1;
    // Each cell takes 80 points, so a 320-point width gives 4 columns. A view narrower than 80
    // still gets 1 column.
    const int columns = std::max(1, static_cast<int>(root->bounds().width() / (kSide + kGap)));
    // The buttons and bar item hold only a weak pointer, so they do not keep the controller alive.
    // shared_from_this needs the controller to be owned by a shared_ptr when its view loads.
    std::weak_ptr<ImagePickerController> weak =
        std::static_pointer_cast<ImagePickerController>(shared_from_this());
    for (std::size_t i = 0; i < photos_.size(); ++i) {
        // Photo i sits at column i % columns and row i / columns: with 4 columns, photo 5 is at
        // (80, 80).
        auto button = std::make_shared<Button>(
            Rect((kSide + kGap) * static_cast<double>(i % columns),
                 (kSide + kGap) * static_cast<double>(i / columns), kSide, kSide));
        button->setImage(Image::imageWithContentsOfFile(photos_[i]), ControlStateNormal);
        button->setAccessibilityIdentifier("photo" + std::to_string(i));
        button->addTarget(
            [weak, i](Control&) {
                if (auto self = weak.lock()) self->pickPhotoAtIndex(i);
            },
            ControlEventTouchUpInside);
        grid->addSubview(button);
    }
    // Rounds up, so 5 photos in 4 columns need 2 rows; no photos give a content height of 0.
    const auto rows = (photos_.size() + static_cast<std::size_t>(columns) - 1) /
                      static_cast<std::size_t>(columns);
    grid->setContentSize({root->bounds().width(), (kSide + kGap) * static_cast<double>(rows)});
    navigationItem().setRightBarButtonItem(BarButtonItem::createWithBarButtonSystemItem(
        BarButtonSystemItem::Cancel, [weak](BarButtonItem&) {
            if (auto self = weak.lock()) self->cancel();
        }));
}

void ImagePickerController::pickPhotoAtIndex(std::size_t index) {
    // An index outside the list read in viewDidLoad is ignored.
    if (index >= photos_.size()) return;
    // The image is null when the file no longer reads, but the reference URL is still given.
    ImagePickerMediaInfo info{Image::imageWithContentsOfFile(photos_[index]),
                              "file://" + photos_[index]};
    if (auto d = delegate_.lock())
        d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
}

void ImagePickerController::cancel() {
    // When the delegate is gone, cancelling does nothing.
    if (auto d = delegate_.lock()) d->imagePickerControllerDidCancel(*this);
}

}  // namespace ui
