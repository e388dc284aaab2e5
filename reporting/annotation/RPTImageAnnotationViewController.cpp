/*
 * Runs the screenshot editor: the picture sits in an image view fitted to the screen, and pan,
 * pinch and tap gestures draw, move and resize marks and toggle the bars. A pan that starts on a
 * mark moves it. One that starts elsewhere creates a mark of the selected segment's kind and
 * stretches it from the start point. currentInteraction_ and currentAnnotation_ hold that state
 * until the gesture ends. Every mark is kept in objects_ and added to the image view, given its
 * imageFrame after each frame change and then laid out; on save their layers are rendered over the
 * full-size picture for the delegate.
 */
#include "reporting/annotation/RPTImageAnnotationViewController.h"

#include <algorithm>
#include <cmath>

#include "reporting/base/RPTHelper.h"
#include "reporting/base/RPTImageHelpers.h"
#include "ui/Application.h"
#include "ui/BarButtonItem.h"
#include "ui/NavigationController.h"
#include "ui/Screen.h"
#include "ui/cairo/ImageContext.h"

namespace {

constexpr const char* kResourceBundle = "ReporterSDKResources.bundle";

// Loads a named image from the editor's resource bundle through the shared helper.
ui::ImagePtr resourceImage(const char* name) { return rpt_imageNamed(name, kResourceBundle); }

}  // namespace

void RPTImageAnnotationViewController::viewDidLoad() {
    auto root = view();
    root->setBackgroundColor(ui::Color::groupTableViewBackgroundColor());

    // Segment order matters: annotationForCurrentMode maps index 0 to arrow, 1 to rectangle and
    // any other to blur.
    editingControls_ = std::make_shared<ui::SegmentedControl>(
        std::vector<std::string>{"Arrow", "Rectangle", "Blur"});
    const char* images[] = {"Arrow.png", "Rectangle.png", "Blur.png"};
    for (long i = 0; i < 3; ++i)
        editingControls_->setImageForSegmentAtIndex(resourceImage(images[i]), i);
    editingControls_->setSegmentedControlStyle(2);
    navigationItem().setTitleView(editingControls_);
    // The segment action does nothing; the selected index is read only when a drawing pan begins.
    editingControls_->addTarget([](ui::Control&) {}, ui::ControlEventTouchUpInside);
    editingControls_->setSelectedSegmentIndex(0);

    objects_.clear();
    imageView_ = std::make_shared<ui::ImageView>(root->bounds());
    imageView_->setClipsToBounds(true);
    imageView_->setImage(image_);
    imageView_->setContentMode(ui::ContentMode::ScaleToFill);
    // The image view first takes the full screen bounds; fitImageViewFrame later centres it and
    // shrinks it to the image's aspect.
    root->setFrame(ui::Screen::mainScreen().applicationFrame());
    root->addSubview(imageView_);
    imageView_->setFrame(ui::Screen::mainScreen().bounds());
    imageView_->setUserInteractionEnabled(true);

    // Handlers capture only a weak reference, so they do nothing once the controller is gone and
    // do not keep it alive.
    std::weak_ptr<RPTImageAnnotationViewController> weak =
        std::static_pointer_cast<RPTImageAnnotationViewController>(shared_from_this());
    panRecognizer_ = std::make_shared<ui::PanGestureRecognizer>([weak](ui::GestureRecognizer& r) {
        if (auto self = weak.lock()) self->panned(static_cast<ui::PanGestureRecognizer&>(r));
    });
    pinchRecognizer_ =
        std::make_shared<ui::PinchGestureRecognizer>([weak](ui::GestureRecognizer& r) {
            if (auto self = weak.lock()) self->pinched(static_cast<ui::PinchGestureRecognizer&>(r));
        });
    tapRecognizer_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& r) {
        if (auto self = weak.lock()) self->tapped(static_cast<ui::TapGestureRecognizer&>(r));
    });
    // Pan and pinch go on the image view and the tap on the root, so a tap anywhere toggles the
    // bars.
    imageView_->addGestureRecognizer(panRecognizer_);
    imageView_->addGestureRecognizer(pinchRecognizer_);
    root->addGestureRecognizer(tapRecognizer_);

    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::createWithImage(
        resourceImage("Cancel.png"), ui::BarButtonItemStyle::Bordered, [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) self->discard();
        }));
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::createWithImage(
        resourceImage("Ok.png"), ui::BarButtonItemStyle::Bordered, [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) self->save();
        }));
    // With autoresizing off, the image view's frame changes only when it is set explicitly.
    root->setAutoresizesSubviews(false);
}

void RPTImageAnnotationViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    std::weak_ptr<RPTImageAnnotationViewController> weak =
        std::static_pointer_cast<RPTImageAnnotationViewController>(shared_from_this());
    // Refits on each orientation change while visible; the observer token is reset in
    // viewWillDisappear.
    orientationObserver_ = pf::NotificationCenter::defaultCenter().addObserver(
        ui::DeviceOrientationDidChangeNotification, nullptr, [weak](const pf::Notification&) {
            if (auto self = weak.lock()) self->fitImageViewFrame();
        });
    fitImageViewFrame();
}

void RPTImageAnnotationViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    orientationObserver_.reset();
}

bool RPTImageAnnotationViewController::prefersStatusBarHidden() const {
    auto* navigation = navigationController();
    if (!navigation) return false;
    // Bars count as hidden when the navigation bar is hidden or fully transparent; with no
    // navigation controller the answer is false.
    return navigation->isNavigationBarHidden() || navigation->navigationBar()->alpha() == 0.0;
}

void RPTImageAnnotationViewController::fitImageViewFrame() {
    if (!image_ || !imageView_) return;
    const ui::Rect screen = ui::Screen::mainScreen().bounds();
    const int orientation = ui::Application::sharedApplication().statusBarOrientation();
    // Orientation values 3 and 4 are treated as landscape and swap the screen's width and height.
    const bool landscape = orientation == 3 || orientation == 4;
    const double width = landscape ? screen.height() : screen.width();
    const double height = landscape ? screen.width() : screen.height();
    const ui::Size size = image_->size();
    // Aspect-fit: the smaller ratio lets the whole image fit. Example: a 1000x2000 image on
    // 375x667 gives min(0.3335, 0.375) = 0.3335, a 333.5x667 view centred in the root.
    // extractImage reuses scaleFactor_.
    scaleFactor_ = std::min(height / size.height, width / size.width);
    const double w = size.width * scaleFactor_, h = size.height * scaleFactor_;
    const ui::Rect root = view()->frame();
    imageView_->setFrame(ui::Rect(root.width() / 2 - w / 2, root.height() / 2 - h / 2, w, h));
}

std::shared_ptr<RPTImageAnnotation> RPTImageAnnotationViewController::annotationForCurrentMode()
    const {
    // Without the segmented control an arrow is made; a no-segment index would fall to blur, but
    // canDrawNewAnnotation stops drawing then.
    switch (editingControls_ ? editingControls_->selectedSegmentIndex() : 0) {
        case 0:
            return std::make_shared<RPTArrowImageAnnotation>();
        case 1:
            return std::make_shared<RPTRectangleImageAnnotation>();
        default:
            return std::make_shared<RPTBlurImageAnnotation>();
    }
}

bool RPTImageAnnotationViewController::canDrawNewAnnotation() const {
    return editingControls_ &&
           editingControls_->selectedSegmentIndex() != ui::SegmentedControl::kNoSegment;
}

// Returns the first subview that is not a blur mark, or the image view itself when every subview
// is blur.
std::shared_ptr<ui::View> RPTImageAnnotationViewController::firstAnnotationThatIsNotBlur() const {
    for (const auto& subview : imageView_->subviews()) {
        if (!std::dynamic_pointer_cast<RPTBlurImageAnnotation>(subview)) return subview;
    }
    return imageView_;
}

std::shared_ptr<RPTImageAnnotation> RPTImageAnnotationViewController::annotationAt(
    ui::Point rootPoint) {
    // Hit-tests from the root, so the arrow's own hitTest applies and any view that is not a mark
    // yields null.
    return std::dynamic_pointer_cast<RPTImageAnnotation>(view()->hitTest(rootPoint, nullptr));
}

void RPTImageAnnotationViewController::updateImageFrame(RPTImageAnnotation& annotation) {
    // Keeps the mark's imageFrame current so the blur copy stays aligned after each move or
    // resize.
    annotation.setImageFrame(view()->convertRectToView(imageView_->frame(), &annotation));
}

void RPTImageAnnotationViewController::panned(ui::PanGestureRecognizer& recognizer) {
    const auto root = view();
    const auto hit = annotationAt(recognizer.locationInView(root.get()));
    // The mode is fixed on a gesture's first callback: over a mark it moves, otherwise it draws if
    // a segment is selected, otherwise the pan is ignored.
    if (currentInteraction_ == RPTAnnotationInteractionNone) {
        if (hit) {
            currentInteraction_ = RPTAnnotationInteractionMoving;
        } else if (canDrawNewAnnotation()) {
            currentInteraction_ = RPTAnnotationInteractionDrawing;
        } else {
            return;
        }
    }
    const auto state = recognizer.state();
    // Deselects and forgets the mark and returns to idle, for every state other than Began and
    // Changed.
    auto finish = [this] {
        if (currentAnnotation_) currentAnnotation_->setSelected(false);
        currentAnnotation_.reset();
        currentInteraction_ = RPTAnnotationInteractionNone;
    };
    if (currentInteraction_ == RPTAnnotationInteractionDrawing) {
        if (state == ui::GestureRecognizerState::Began) {
            currentAnnotation_ = annotationForCurrentMode();
            objects_.push_back(currentAnnotation_);
            currentAnnotation_->setSourceImage(image_);
            // Blur marks go beneath the first non-blur mark so arrows and rectangles stay visible
            // above the pixelation; other marks go on top.
            if (!imageView_->subviews().empty() &&
                std::dynamic_pointer_cast<RPTBlurImageAnnotation>(currentAnnotation_)) {
                const auto below = firstAnnotationThatIsNotBlur();
                if (below == imageView_) {
                    imageView_->addSubview(currentAnnotation_);
                } else {
                    imageView_->insertSubviewBelowSubview(currentAnnotation_, below.get());
                }
            } else {
                imageView_->addSubview(currentAnnotation_);
            }
            panStart_ = recognizer.locationInView(imageView_.get());
        } else if (state == ui::GestureRecognizerState::Changed && currentAnnotation_) {
            const ui::Point p = recognizer.locationInView(imageView_.get());
            // The spanned rectangle, whichever way the finger went; movedDelta keeps the way.
            currentAnnotation_->setFrame(
                ui::Rect(panStart_.x, panStart_.y, p.x - panStart_.x, p.y - panStart_.y)
                    .standardized());
            // Example: a start of (100,100) with the finger at (60,130) gives the frame
            // (60,100,40,30) and delta (-40,30), so the arrow points down-left.
            currentAnnotation_->setMovedDelta({p.x - panStart_.x, p.y - panStart_.y});
            updateImageFrame(*currentAnnotation_);
            // Layout is forced now so the shape follows the finger within this callback.
            currentAnnotation_->setNeedsLayout();
            currentAnnotation_->layoutIfNeeded();
        } else {
            finish();
        }
        return;
    }
    // Moving.
    if (state == ui::GestureRecognizerState::Began) {
        // Only marks in objects_ are moved; any other hit view is ignored.
        if (hit && std::find(objects_.begin(), objects_.end(), hit) != objects_.end()) {
            currentAnnotation_ = hit;
            currentAnnotation_->setSelected(true);
        }
    } else if (state == ui::GestureRecognizerState::Changed && currentAnnotation_) {
        // Translation is reset after each step, so each callback applies only the movement since
        // the last one.
        const ui::Point t = recognizer.translationInView(root.get());
        ui::Rect f = currentAnnotation_->frame();
        f.origin.x += t.x;
        f.origin.y += t.y;
        currentAnnotation_->setFrame(f);
        updateImageFrame(*currentAnnotation_);
        currentAnnotation_->setNeedsLayout();
        currentAnnotation_->layoutIfNeeded();
        recognizer.setTranslation({0, 0}, root.get());
    } else {
        finish();
    }
}

void RPTImageAnnotationViewController::pinched(ui::PinchGestureRecognizer& recognizer) {
    const auto root = view();
    const auto state = recognizer.state();
    if (state == ui::GestureRecognizerState::Began) {
        std::shared_ptr<RPTImageAnnotation> candidate;
        // Every finger must land on the same mark. The first finger that hits sets the candidate,
        // and a later finger on another view or on nothing aborts.
        for (std::size_t i = 0; i < recognizer.numberOfTouches(); ++i) {
            auto hit = annotationAt(recognizer.locationOfTouch(i, root.get()));
            if (!candidate && hit) {
                candidate = hit;
            } else if (candidate && hit != candidate) {
                return;  // two different marks, or one finger beside the mark
            }
        }
        // Only resizable marks, the rectangle and the blur, are taken; arrows are not.
        if (candidate && candidate->resizable()) {
            currentAnnotation_ = candidate;
            pinchStartingFrame_ = candidate->frame();
            candidate->setSelected(true);
        }
    } else if (state == ui::GestureRecognizerState::Changed && currentAnnotation_ &&
               recognizer.numberOfTouches() >= 2) {
        // The fingers' positions in the image view, where the marks' frames live.
        const ui::Point a = recognizer.locationOfTouch(0, imageView_.get());
        const ui::Point b = recognizer.locationOfTouch(1, imageView_.get());
        // The frame becomes the rectangle spanned by the two fingers. Example: touches at (50,80)
        // and (20,140) give (20,80,30,60).
        currentAnnotation_->setFrame(ui::Rect(std::min(a.x, b.x), std::min(a.y, b.y),
                                              std::abs(a.x - b.x), std::abs(a.y - b.y)));
        updateImageFrame(*currentAnnotation_);
        currentAnnotation_->setNeedsLayout();
        currentAnnotation_->layoutIfNeeded();
    } else {
        // Ending or cancelling the pinch, or a Changed call with fewer than two touches, deselects
        // and releases the mark.
        if (currentAnnotation_) currentAnnotation_->setSelected(false);
        currentAnnotation_.reset();
    }
}

void RPTImageAnnotationViewController::setBarsHidden(bool hidden) {
    std::weak_ptr<RPTImageAnnotationViewController> weak =
        std::static_pointer_cast<RPTImageAnnotationViewController>(shared_from_this());
    // Bars animate over 0.35 seconds, and the completion refits the image view once the animation
    // finishes.
    ui::View::animateWithDuration(
        0.35,
        [this, hidden] {
            if (auto* navigation = navigationController())
                navigation->setNavigationBarHidden(hidden, false);
            ui::Application::sharedApplication().setStatusBarHidden(hidden);
        },
        [weak](bool) {
            if (auto self = weak.lock()) self->fitImageViewFrame();
        });
}

void RPTImageAnnotationViewController::tapped(ui::TapGestureRecognizer& recognizer) {
    if (recognizer.state() != ui::GestureRecognizerState::Ended) return;
    // Toggles from the state that prefersStatusBarHidden reports.
    setBarsHidden(!prefersStatusBarHidden());
}

void RPTImageAnnotationViewController::discard() {
    // The delegate is told before dismissal; the call is skipped if the delegate no longer exists.
    if (auto d = delegate_.lock()) d->annotationControllerDidCancel(*this);
    dismissViewControllerAnimated(true, nullptr);
}

void RPTImageAnnotationViewController::save() {
    // If extraction fails, the delegate still receives the null image.
    auto image = extractImage();
    if (auto d = delegate_.lock()) d->annotationControllerDidFinishWithImage(*this, image);
    dismissViewControllerAnimated(true, nullptr);
}

ui::ImagePtr RPTImageAnnotationViewController::extractImage() {
    if (!image_) return nullptr;
    const ui::Size size = image_->size();
    // An opaque context at the image's full size and the screen's scale.
    ui::ImageContext context(size, true, ui::Screen::mainScreen().scale());
    if (!context.isValid()) return nullptr;
    ui::Canvas& canvas = context.canvas();
    canvas.drawImageInRect(*image_, ui::Rect(0, 0, size.width, size.height));
    // Marks live in image-view points, which are the picture scaled by scaleFactor_; scaling by
    // the inverse maps them onto the full-size image. Example: a scale of 0.5 puts a mark at
    // (100,50) at (200,100).
    canvas.scale(1 / scaleFactor_, 1 / scaleFactor_);
    // Each layer renders at its frame within the image view's space.
    for (const auto& mark : objects_) mark->layer().renderInContext(canvas);
    return context.takeImage();
}
