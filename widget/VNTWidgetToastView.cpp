/*
 * Sets a toast up as a transparent, non-interactive overlay, has the shared manager place it and
 * fade it, and arms a one-shot dismiss timer. The timer reaches the toast only through a weak
 * pointer, so it never touches a toast that is already freed, and the destructor cancels it.
 * showInView and hide both call shared_from_this, so the toast must already be owned by a
 * shared_ptr.
 */
#include "widget/VNTWidgetToastView.h"

#include <chrono>

#include "platform/Timer.h"
#include "ui/BezierPath.h"
#include "widget/VNTWidgetToastViewManager.h"

VNTWidgetToastView::VNTWidgetToastView(std::string text) : text_(std::move(text)) {
    setBackgroundColor(ui::Color::clearColor());
    setOpaque(false);
    setClipsToBounds(false);
    setUserInteractionEnabled(false);
    setAutoresizingMask(ui::ViewAutoresizingFlexibleLeftMargin |
                        ui::ViewAutoresizingFlexibleRightMargin |
                        ui::ViewAutoresizingFlexibleTopMargin);
}

VNTWidgetToastView::~VNTWidgetToastView() {
    if (dismissTimer_) dismissTimer_->invalidate();
}

void VNTWidgetToastView::showInView(const std::shared_ptr<ui::View>& parent,
                                    double marginFromBottom) {
    auto self = std::static_pointer_cast<VNTWidgetToastView>(shared_from_this());
    VNTWidgetToastViewManager::instance()->showToastView(self, parent, marginFromBottom);
    // A toast that stays gets no timer at all; only an explicit hide removes it.
    if (shouldNotAutomaticallyDisappear_) return;
    // Showing the same toast again cancels the earlier show's timer, so only the latest show time
    // counts.
    if (dismissTimer_) dismissTimer_->invalidate();
    dismissTimer_.reset();
    // A customShowTime of 0 gives 3 s; 1.0 gives 1 s before the 0.2 s fade-out starts.
    const double seconds = customShowTime_ != 0 ? customShowTime_ : kDefaultShowTime;
    std::weak_ptr<VNTWidgetToastView> weak = self;
    dismissTimer_ = pf::Timer::scheduledTimer(
        std::chrono::duration_cast<pf::Timer::Duration>(std::chrono::duration<double>(seconds)),
        false, [weak](pf::Timer&) {
            if (auto toast = weak.lock()) toast->timerFinished();
        });
}

void VNTWidgetToastView::hide() {
    auto self = std::static_pointer_cast<VNTWidgetToastView>(shared_from_this());
    VNTWidgetToastViewManager::instance()->hideToast(self);
}

void VNTWidgetToastView::timerFinished() {
    // Cleared before hide, so hasDismissTimer reads false once the toast is on its way out.
    dismissTimer_.reset();
    hide();
}

void VNTWidgetToastView::drawRect(const ui::Rect& rect) {
    ui::BezierPath::bezierPathWithRoundedRect(rect, 3.0).fill(ui::Color{0, 0, 0, 0.8});
}
