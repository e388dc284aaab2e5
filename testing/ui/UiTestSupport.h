#pragma once

// Test support for the UI layer: a virtual clock made current, a fresh application and
// gesture arena, the fixed-advance font metrics and a window with a driver.

#include <gtest/gtest.h>

#include <memory>

#include "platform/Clock.h"
#include "platform/Device.h"
#include "ui/Application.h"
#include "ui/Font.h"
#include "ui/GestureRecognizer.h"
#include "ui/UiDriver.h"
#include "ui/Window.h"

namespace ui::testing {

class UiTest : public ::testing::Test {
protected:
    UiTest() : clock_(std::make_shared<pf::VirtualClock>()), useClock_(clock_) {
        pf::Device::resetForTesting();
        Application::sharedApplication().resetForTesting();
        GestureArena::clearForTesting();
        FontMetrics::setCurrent(nullptr);
        window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
        window_->makeKeyAndVisible();
        driver_ = std::make_unique<UiDriver>(window_, clock_);
    }
    ~UiTest() override {
        GestureArena::clearForTesting();
        Application::sharedApplication().resetForTesting();
    }

    void advance(double seconds) { driver_->advance(seconds); }

    std::shared_ptr<pf::VirtualClock> clock_;
    pf::ScopedClock useClock_;
    std::shared_ptr<Window> window_;
    std::unique_ptr<UiDriver> driver_;
};

}  // namespace ui::testing
