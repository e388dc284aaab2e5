#pragma once

// What a navigation controller tells its delegate around showing a controller (push, pop,
// replacing the stack). Every method is optional. Main thread only.

#include <memory>

namespace ui {

class NavigationController;
class ViewController;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewControllerAnimated(
        NavigationController& /*navigationController*/,
        const std::shared_ptr<ViewController>& /*viewController*/, bool /*animated*/) {}
    virtual void navigationControllerDidShowViewControllerAnimated(
        NavigationController& /*navigationController*/,
        const std::shared_ptr<ViewController>& /*viewController*/, bool /*animated*/) {}
};

}  // namespace ui
