#pragma once

// Plays the operating system for the widget in one process: a device profile, the widget's
// bundle (a folder ending in ".appex" with its Info.plist), the container that the companion
// app shares, the widget's view controller in a ui::WidgetHost, and, for scripts and tests,
// the virtual clock with a UiDriver. Opened URLs and the reporting SDKs' calls are printed.
// One session at a time; main thread only.

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/Clock.h"
#include "platform/Device.h"
#include "ui/CollectionView.h"
#include "ui/UiDriver.h"
#include "ui/WidgetHost.h"

class TodayViewController;

namespace widgethost {

struct SessionOptions {
    // The container the companion seeded; empty keeps the current one.
    std::string containerDirectory;
    // The widget's bundle folder; empty: Widget.appex beside the program, else in the sources.
    std::string bundlePath;
    std::string deviceModel = "iPhone7,2";
    std::string systemVersion = "9.3";
    // Scripts and tests run on the virtual clock; the terminal on the real one.
    bool virtualClock = true;
};

// The profile of a known phone or tablet model ("iPhone7,2", "iPhone7,1", "iPhone8,1",
// "iPhone8,2", "iPhone6,1", "iPad5,3"); none for another model.
std::optional<pf::DeviceProfile> deviceProfileForModel(const std::string& model,
                                                       const std::string& systemVersion);

class WidgetHostSession {
public:
    WidgetHostSession(SessionOptions options, std::ostream& out);
    ~WidgetHostSession();
    WidgetHostSession(const WidgetHostSession&) = delete;
    WidgetHostSession& operator=(const WidgetHostSession&) = delete;

    // False (with the reason) when the device model or the bundle is unknown.
    bool isReady() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    ui::WidgetHost& host() { return *host_; }
    const std::shared_ptr<TodayViewController>& controller() const { return controller_; }
    // Null on the real clock.
    ui::UiDriver* driver() { return driver_.get(); }
    const std::shared_ptr<pf::VirtualClock>& clock() const { return clock_; }
    double screenScale() const { return profile_.screenScale; }

    // The tile of item n (from 0), or null.
    std::shared_ptr<ui::CollectionViewCell> tile(long n);
    // Moves the virtual clock, running what falls due.
    void advance(double seconds);
    // Runs the main loop (real time) until no activation is in progress and nothing is
    // pending; false when it stays busy past the limit.
    bool waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(15));
    bool writePng(const std::string& path);
    std::string dump();
    // What the widget shows, in a line: "6 tiles, tile 1 busy, marker on tile 2, toast
    // "No connection to Bridge", expanded, 276 pt high"; "not configured (the explanatory
    // view), ..." while no scenes are stored.
    std::string describe();
    // The system launches the widget anew (as after the companion app changed its scenes):
    // the controller disappears and a new one loads and appears.
    void reload();

private:
    void launch();

    std::ostream& out_;
    std::string error_;
    pf::DeviceProfile profile_;
    std::shared_ptr<pf::VirtualClock> clock_;
    std::unique_ptr<pf::ScopedClock> useClock_;
    std::shared_ptr<TodayViewController> controller_;
    std::unique_ptr<ui::WidgetHost> host_;
    std::unique_ptr<ui::UiDriver> driver_;
};

}  // namespace widgethost
