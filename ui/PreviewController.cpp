/*
 * Builds an image view and a text label and shows one item from the data source at the current
 * index. reloadData asks the source again, and show() picks the image view or the label. A Done
 * button dismisses the controller.
 */
#include "ui/PreviewController.h"

#include "platform/FileManager.h"
#include "ui/BarButtonItem.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

namespace ui {

void PreviewController::viewDidLoad() {
    auto root = view();
    root->setBackgroundColor(Color::whiteColor());
    imageView_ = std::make_shared<ImageView>(root->bounds());
    imageView_->setContentMode(ContentMode::ScaleAspectFit);
    label_ = std::make_shared<Label>(root->bounds().insetBy(10, 10));
    label_->setNumberOfLines(0);
    root->addSubview(imageView_);
    root->addSubview(label_);
    std::weak_ptr<PreviewController> weak =
        std::static_pointer_cast<PreviewController>(shared_from_this());
    navigationItem().setRightBarButtonItem(BarButtonItem::createWithBarButtonSystemItem(
        BarButtonSystemItem::Done, [weak](BarButtonItem&) {
            if (auto self = weak.lock()) self->dismissViewControllerAnimated(true, nullptr);
        }));
    reloadData();
}

void PreviewController::setCurrentPreviewItemIndex(long index) {
    // Any index is stored; out of range, reloadData leaves no item, so no title and nothing else
    // show.
    current_ = index;
    if (isViewLoaded()) reloadData();
}

void PreviewController::reloadData() {
    item_.reset();
    if (auto source = dataSource_.lock()) {
        const long count = source->numberOfPreviewItemsInPreviewController(*this);
        if (current_ >= 0 && current_ < count)
            item_ = source->previewControllerPreviewItemAtIndex(*this, current_);
    }
    show();
}

void PreviewController::show() {
    // Nothing to fill before viewDidLoad has made the views.
    if (!imageView_) return;
    setTitle(item_ && item_->title ? *item_->title : "");
    ImagePtr image;
    std::string text;
    // The file is tried as an image first, then as text. Without a path only the title shows.
    if (item_ && item_->path) {
        image = Image::imageWithContentsOfFile(*item_->path);
        if (!image) {
            // Text is shown as far as it reads; a large file is cut rather than held whole.
            if (auto bytes = pf::FileManager::readFile(*item_->path, nullptr, 64 * 1024)) {
                text.assign(bytes->begin(), bytes->end());
            }
        }
    }
    // Exactly one of the image view and the label is visible, chosen by whether an image decoded.
    imageView_->setImage(image);
    imageView_->setHidden(!image);
    label_->setText(image ? "" : text);
    label_->setHidden(static_cast<bool>(image));
}

}  // namespace ui
