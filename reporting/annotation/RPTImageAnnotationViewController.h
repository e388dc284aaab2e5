#pragma once

// The screenshot editor: shows one image fitted to the screen and lets the user draw arrows,
// rectangles and blur marks on it with one finger, move marks by dragging them, resize
// rectangles and blur marks with two fingers, and toggle the bars with a tap. Accept renders
// the image with its marks and hands it to the delegate; cancel tells the delegate. Either way
// the editor dismisses itself. Main thread.

#include <memory>
#include <vector>

#include "platform/NotificationCenter.h"
#include "reporting/annotation/RPTImageAnnotation.h"
#include "ui/ImageView.h"
#include "ui/PanGestureRecognizer.h"
#include "ui/PinchGestureRecognizer.h"
#include "ui/SegmentedControl.h"
#include "ui/TapGestureRecognizer.h"
#include "ui/ViewController.h"

class RPTImageAnnotationViewController;

class RPTImageAnnotationDelegate {
public:
    virtual ~RPTImageAnnotationDelegate() = default;
    virtual void annotationControllerDidCancel(RPTImageAnnotationViewController& controller) = 0;
    virtual void annotationControllerDidFinishWithImage(
        RPTImageAnnotationViewController& controller, ui::ImagePtr image) = 0;
};

class RPTImageAnnotationViewController : public ui::ViewController {
public:
    enum Interaction {
        RPTAnnotationInteractionNone = 0,
        RPTAnnotationInteractionDrawing = 1,
        RPTAnnotationInteractionMoving = 2
    };

    RPTImageAnnotationViewController() = default;

    const ui::ImagePtr& image() const { return image_; }
    void setImage(ui::ImagePtr image) { image_ = std::move(image); }
    std::weak_ptr<RPTImageAnnotationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<RPTImageAnnotationDelegate> d) { delegate_ = std::move(d); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override;

    void fitImageViewFrame();
    std::shared_ptr<RPTImageAnnotation> annotationForCurrentMode() const;
    bool canDrawNewAnnotation() const;
    std::shared_ptr<ui::View> firstAnnotationThatIsNotBlur() const;
    void discard();
    void save();
    // The image with every mark rendered on it, at the screen's scale, opaque.
    ui::ImagePtr extractImage();
    void panned(ui::PanGestureRecognizer& recognizer);
    void pinched(ui::PinchGestureRecognizer& recognizer);
    void tapped(ui::TapGestureRecognizer& recognizer);

    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<ui::SegmentedControl>& editingControls() const {
        return editingControls_;
    }
    const std::vector<std::shared_ptr<RPTImageAnnotation>>& objects() const { return objects_; }
    double scaleFactor() const { return scaleFactor_; }
    const std::shared_ptr<RPTImageAnnotation>& currentAnnotation() const {
        return currentAnnotation_;
    }
    Interaction currentInteraction() const { return currentInteraction_; }

private:
    std::shared_ptr<RPTImageAnnotation> annotationAt(ui::Point rootPoint);
    void updateImageFrame(RPTImageAnnotation& annotation);
    void setBarsHidden(bool hidden);

    ui::ImagePtr image_;
    std::weak_ptr<RPTImageAnnotationDelegate> delegate_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::SegmentedControl> editingControls_;
    std::vector<std::shared_ptr<RPTImageAnnotation>> objects_;
    std::shared_ptr<ui::TapGestureRecognizer> tapRecognizer_;
    std::shared_ptr<ui::PanGestureRecognizer> panRecognizer_;
    std::shared_ptr<ui::PinchGestureRecognizer> pinchRecognizer_;
    double scaleFactor_ = 1;
    std::shared_ptr<RPTImageAnnotation> currentAnnotation_;
    Interaction currentInteraction_ = RPTAnnotationInteractionNone;
    ui::Point panStart_;
    ui::Rect pinchStartingFrame_;
    pf::NotificationCenter::ObserverToken orientationObserver_;
};
