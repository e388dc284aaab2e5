#pragma once

// Keeps the one toast on screen: showing a new one hides the current one first. Lays the
// toast out around its text and fades it in and out. Process-wide; main thread only.

#include <memory>

#include "ui/View.h"

class VNTWidgetToastView;

class VNTWidgetToastViewManager {
public:
    static constexpr double kFadeDuration = 0.2;

    static std::shared_ptr<VNTWidgetToastViewManager> instance();

    VNTWidgetToastViewManager() = default;
    VNTWidgetToastViewManager(const VNTWidgetToastViewManager&) = delete;
    VNTWidgetToastViewManager& operator=(const VNTWidgetToastViewManager&) = delete;

    // Hides the current toast, then adds this one to parent, centred, its bottom margin points
    // above the parent's bottom, and fades it in.
    void showToastView(const std::shared_ptr<VNTWidgetToastView>& toast,
                       const std::shared_ptr<ui::View>& parent, double marginFromBottom);
    // Fades the toast out and removes it from its parent once the fade ends. The current toast
    // stays the current one.
    void hideToast(const std::shared_ptr<VNTWidgetToastView>& toast);

    const std::shared_ptr<VNTWidgetToastView>& currentToastView() const {
        return currentToastView_;
    }

private:
    std::shared_ptr<VNTWidgetToastView> currentToastView_;
};
