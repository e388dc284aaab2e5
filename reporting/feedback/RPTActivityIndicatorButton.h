#pragma once

// A button that can show a spinner in place of its image (the feedback list's attachment
// thumbnails while they load): with the spinner it gets a light grey rounded border. Shared;
// main thread only.

#include <memory>

#include "ui/ActivityIndicatorView.h"
#include "ui/Button.h"

class RPTActivityIndicatorButton : public ui::Button {
public:
    explicit RPTActivityIndicatorButton(const ui::Rect& frame = ui::Rect()) : ui::Button(frame) {}

    // Shows or hides the spinner; the spinner is made on first use.
    void setShowsActivityIndicator(bool showsIndicator);
    bool indicatorVisible() const { return indicatorVisible_; }
    const std::shared_ptr<ui::ActivityIndicatorView>& indicator() const { return indicator_; }

    void layoutSubviews() override;

private:
    bool indicatorVisible_ = false;
    std::shared_ptr<ui::ActivityIndicatorView> indicator_;
};
