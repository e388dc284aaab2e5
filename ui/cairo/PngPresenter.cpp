/*
 * Turns a view tree into images and PNG files. render lays out the root, records the current
 * display generation and snapshots the root at the stored scale. writeFrame encodes that image and
 * writes it atomically, counting each success. writeFrameIfChanged skips the write when a frame
 * has already been written and the generation still matches the one recorded by the last render.
 */
#include "ui/cairo/PngPresenter.h"

#include "platform/FileManager.h"
#include "ui/View.h"
#include "ui/cairo/ImageCodecs.h"
#include "ui/cairo/ImageContext.h"

namespace ui {

PngPresenter::PngPresenter(std::shared_ptr<View> root, double scale)
    : root_(std::move(root)), scale_(scale) {}

ImagePtr PngPresenter::render() {
    root_->layoutIfNeeded();
    lastGeneration_ = Layer::displayGeneration();
    return snapshot(*root_, scale_);
}

bool PngPresenter::writeFrame(const std::string& path) {
    ImagePtr image = render();
    if (!image) return false;
    auto png = cairo::encodePNG(*image);
    if (!png || !pf::FileManager::writeFileAtomically(path, *png, 0644)) return false;
    wroteOnce_ = true;
    ++frames_;
    return true;
}

bool PngPresenter::writeFrameIfChanged(const std::string& path) {
    root_->layoutIfNeeded();
    // Until the first successful write, a frame is written whatever the generation is, so the file
    // always exists after the first call that succeeds.
    if (wroteOnce_ && Layer::displayGeneration() == lastGeneration_) return false;
    return writeFrame(path);
}

}  // namespace ui
