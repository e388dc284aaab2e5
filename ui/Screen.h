#pragma once

// The main screen, as the platform's: bounds in points, scale and native size, from the
// device profile in force (pf::Device). Values; main thread.

#include "ui/Geometry.h"

namespace ui {

class Screen {
public:
    static Screen mainScreen();

    Rect bounds() const { return bounds_; }
    double scale() const { return scale_; }
    Rect nativeBounds() const { return nativeBounds_; }
    // The bounds less the status bar while it shows.
    Rect applicationFrame() const;

private:
    Rect bounds_;
    Rect nativeBounds_;
    double scale_ = 1;
};

}  // namespace ui
