#pragma once

// Shows a window's view tree as PNG frames: it lays the tree out and renders what is
// presented now at a scale, into an image or a file. A host writes a frame whenever the
// tree changed (Layer::displayGeneration()). Main thread.

#include <cstdint>
#include <memory>
#include <string>

#include "ui/Image.h"

namespace ui {

class View;

class PngPresenter {
public:
    PngPresenter(std::shared_ptr<View> root, double scale);

    ImagePtr render();
    // Writes one frame; false when it cannot be rendered or written.
    bool writeFrame(const std::string& path);
    // Writes a frame only when something changed since the last one.
    bool writeFrameIfChanged(const std::string& path);
    int framesWritten() const { return frames_; }

private:
    std::shared_ptr<View> root_;
    double scale_;
    std::uint64_t lastGeneration_ = 0;
    bool wroteOnce_ = false;
    int frames_ = 0;
};

}  // namespace ui
