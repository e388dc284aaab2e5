#pragma once

// A view whose bounds origin scrolls over a larger content, as the platform's scroll view:
// content size, offset and inset, and its own pan recognizer that drags the content within
// its limits (no deceleration). Main thread only.

#include <memory>

#include "ui/PanGestureRecognizer.h"
#include "ui/View.h"

namespace ui {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView& /*scrollView*/) {}
    virtual void scrollViewWillBeginDragging(ScrollView& /*scrollView*/) {}
    virtual void scrollViewDidEndDragging(ScrollView& /*scrollView*/, bool /*decelerate*/) {}
};

class ScrollView : public View {
public:
    explicit ScrollView(const Rect& frame = Rect());

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset);
    void setContentOffset(Point offset, bool /*animated*/) { setContentOffset(offset); }
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets insets) { contentInset_ = insets; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool b) { alwaysBounceVertical_ = b; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool v) { showsVertical_ = v; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool v) { showsHorizontal_ = v; }
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool v) { pagingEnabled_ = v; }
    void flashScrollIndicators() { ++indicatorFlashes_; }
    int indicatorFlashCount() const { return indicatorFlashes_; }
    bool isDragging() const { return dragging_; }
    void scrollRectToVisible(const Rect& rect, bool animated);

    std::weak_ptr<ScrollViewDelegate> delegate() const { return scrollDelegate_; }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) {
        scrollDelegate_ = std::move(delegate);
    }

    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer();

    std::string dumpAttributes() const override;

protected:
    void makeOwnGestureRecognizers() override { panGestureRecognizer(); }
    // The pan recognizer's callback; subclasses may take some drags for themselves.
    virtual void handlePan(PanGestureRecognizer& pan);
    // The offset clamped to the content.
    Point clampedOffset(Point offset) const;

private:
    Size contentSize_;
    EdgeInsets contentInset_;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool showsVertical_ = true;
    bool showsHorizontal_ = true;
    bool pagingEnabled_ = false;
    bool dragging_ = false;
    int indicatorFlashes_ = 0;
    Point dragStartOffset_;
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::weak_ptr<ScrollViewDelegate> scrollDelegate_;
};

}  // namespace ui
