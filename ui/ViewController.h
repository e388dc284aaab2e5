#pragma once

// A screen's controller, as the platform's view controller: it loads its view on first use
// and is told when it appears and disappears; it presents and dismisses other controllers
// modally, sits in navigation stacks, carries the navigation item with its bar buttons, and
// (for a widget) reaches its extension context. Transitions happen at once, animated or not:
// the appearance calls and the completion run before present or dismiss returns.
// Shared; main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/BarButtonItem.h"
#include "ui/Geometry.h"
#include "ui/Responder.h"

namespace ui {

class View;
class NavigationController;
class ExtensionContext;

enum class ModalPresentationStyle {
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
};

enum class ModalTransitionStyle { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2 };

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    ~ViewController() override;

    // The root view, loaded (loadView, then viewDidLoad) on first use.
    std::shared_ptr<View> view();
    void setView(std::shared_ptr<View> view);
    bool isViewLoaded() const { return view_ != nullptr; }
    // Makes the root view; the default is a plain view of the screen's size.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void didReceiveMemoryWarning() {}
    virtual bool shouldAutorotateToInterfaceOrientation(int orientation);
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual void willRotateToInterfaceOrientation(int /*orientation*/, double /*duration*/) {}

    std::string title() const { return title_; }
    void setTitle(std::string title);
    NavigationItem& navigationItem() { return navigationItem_; }

    // Containment.
    ViewController* parentViewController() const { return parent_; }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const {
        return children_;
    }
    void addChildViewController(std::shared_ptr<ViewController> child);
    void removeFromParentViewController();
    // The nearest navigation controller among this controller and its parents.
    NavigationController* navigationController() const;

    // Modal presentation.
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion);
    // Dismisses the controller this one presented, or, when it presented none, this one.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    // The controller that presented this one or a controller containing it.
    std::shared_ptr<ViewController> presentingViewController() const;
    ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s) { modalPresentationStyle_ = s; }
    ModalTransitionStyle modalTransitionStyle() const { return modalTransitionStyle_; }
    // True while a presentation of this controller runs its appearance calls.
    bool isBeingPresented() const { return inTransition_ && appearing_ && !presenting_.expired(); }
    void setModalTransitionStyle(ModalTransitionStyle s) { modalTransitionStyle_ = s; }

    // The size the controller asks its container (a widget host) for.
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size size);

    // The widget's context, set by the host; null elsewhere.
    std::shared_ptr<ExtensionContext> extensionContext() const;
    void setExtensionContext(std::shared_ptr<ExtensionContext> context) {
        extensionContext_ = std::move(context);
    }

    int interfaceOrientation() const;
    bool isVisible() const { return visible_; }

    // Appearance transitions, forwarded to the controllers a container shows.
    void beginAppearance(bool appearing, bool animated);
    void endAppearance();

    Responder* nextResponder() const override;

protected:
    // Children that appear and disappear with this controller (a stack's top).
    virtual std::vector<std::shared_ptr<ViewController>> childrenForAppearance() const {
        return {};
    }

private:
    ViewController* rootMost();

    std::shared_ptr<View> view_;
    std::string title_;
    NavigationItem navigationItem_;
    ViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    std::shared_ptr<View> hiddenPresenterView_;  // a covered presenter's view, while covered
    ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle modalTransitionStyle_ = ModalTransitionStyle::CoverVertical;
    Size preferredContentSize_;
    std::shared_ptr<ExtensionContext> extensionContext_;
    bool visible_ = false;
    bool appearing_ = false;
    bool animatedTransition_ = false;
    bool inTransition_ = false;
};

}  // namespace ui
