/*
 * Implements the session declared in the header. The constructor resolves a device profile from
 * the model name and a bundle from a path, and stops with a reason in error_ if either fails.
 * Otherwise it sets process-wide state (clock, container, device, main bundle, cairo drawing,
 * reporting observer) before launch builds the controller, the host and, on the virtual clock
 * only, a driver. reload tears those three down and launches again. The destructor does the same
 * teardown and, only for a session that passed its checks, also clears the observer and the
 * process-wide state so a later session starts fresh. tile, dump, describe and writePng lay the
 * window out first so they read current geometry.
 */
#include "tools/widget-host/WidgetHostSession.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/Keychain.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/model/KXDevice.h"
#include "ui/Application.h"
#include "ui/GestureRecognizer.h"
#include "ui/cairo/Install.h"
#include "ui/cairo/PngPresenter.h"
#include "widget/TodayViewController.h"
#include "widget/VNTExtensionWidgetService.h"
#include "widget/VNTRecordingReportingSDK.h"
#include "widget/VNTReportingManager.h"
#include "widget/VNTWidgetToastView.h"
#include "widget/VNTWidgetToastViewManager.h"

namespace widgethost {
namespace {

// Prefers a Widget.appex folder beside the running executable, found through /proc/self/exe. If
// there is none it falls back to the source tree's copy when the build defines KX_SOURCE_DIR, else
// to a path relative to the working directory.
std::string defaultBundlePath() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / "Widget.appex";
        if (std::filesystem::is_directory(beside, ec)) return beside.string();
    }
#ifdef KX_SOURCE_DIR
    return std::string(KX_SOURCE_DIR) + "/tools/widget-host/Widget.appex";
#else
    return "Widget.appex";
#endif
}

// Waits for the bridge-resource writer to finish storing before any singleton is reset. Then it
// returns defaults, keychain, device, widget service, reporting, application and gesture arena to
// their test state; it runs both as a session sets up and as it ends.
void resetProcessState() {
    KXBridgeResourcesWriter::waitUntilStored();
    pf::UserDefaults::resetForTesting();
    pf::Keychain::resetForTesting();
    KXDevice::resetForTesting();
    VNTExtensionWidgetService::resetForTesting();
    VNTReportingManager::resetForTesting();
    ui::Application::sharedApplication().resetForTesting();
    ui::GestureArena::clearForTesting();
}

}  // namespace

std::optional<pf::DeviceProfile> deviceProfileForModel(const std::string& model,
                                                       const std::string& systemVersion) {
    pf::DeviceProfile profile;
    profile.modelIdentifier = model;
    profile.systemVersion = systemVersion;
    // Native pixels are points times screenScale, e.g. 375 x 667 at scale 2 gives 750 x 1334. Only
    // the iPad branch sets model, name and idiom; the phones keep the profile's defaults.
    if (model == "iPhone7,2" || model == "iPhone8,1") {
        profile.screenScale = 2;
        profile.screenSize = {375, 667};
        profile.nativeScreenSize = {750, 1334};
    } else if (model == "iPhone7,1" || model == "iPhone8,2") {
        profile.screenScale = 3;
        profile.screenSize = {414, 736};
        profile.nativeScreenSize = {1242, 2208};
    } else if (model == "iPhone6,1") {
        profile.screenScale = 2;
        profile.screenSize = {320, 568};
        profile.nativeScreenSize = {640, 1136};
    } else if (model == "iPad5,3") {
        profile.model = profile.localizedModel = profile.name = "iPad";
        profile.userInterfaceIdiom = pf::UserInterfaceIdiom::Pad;
        profile.screenScale = 2;
        profile.screenSize = {768, 1024};
        profile.nativeScreenSize = {1536, 2048};
    } else {
        return std::nullopt;
    }
    return profile;
}

// On an early return host_ and controller_ stay null, so host() and the other accessors must only
// be used after isReady() is true. The container directory is set before launch so the controller
// created there reads that container.
WidgetHostSession::WidgetHostSession(SessionOptions options, std::ostream& out) : out_(out) {
    auto profile = deviceProfileForModel(options.deviceModel, options.systemVersion);
    if (!profile) {
        error_ = "unknown device model " + options.deviceModel;
        return;
    }
    profile_ = *profile;
    const std::string bundlePath =
        options.bundlePath.empty() ? defaultBundlePath() : options.bundlePath;
    auto bundle = pf::Bundle::bundleWithPath(bundlePath);
    if (!bundle || !bundle->bundleIdentifier()) {
        error_ = "no widget bundle with an Info.plist at " + bundlePath;
        return;
    }
    if (options.virtualClock) {
        clock_ = std::make_shared<pf::VirtualClock>();
        useClock_ = std::make_unique<pf::ScopedClock>(clock_);
    }
    if (!options.containerDirectory.empty()) {
        pf::FileManager::setContainerDirectory(options.containerDirectory);
    }
    resetProcessState();
    pf::Device::setProfile(profile_);
    pf::Bundle::setMainBundle(bundle);
    ui::cairo::install();
    // Echoes each reporting call as "reporting: <call>". The lambda captures this, which is why
    // the destructor detaches it.
    VNTReportingManager::defaultCallLog()->setObserver(
        [this](const std::string& call) { out_ << "reporting: " << call << "\n"; });
    launch();
}

// Each call builds a fresh controller and host. The URL handler only prints the URL and returns
// true, so every URL counts as opened.
void WidgetHostSession::launch() {
    controller_ = std::make_shared<TodayViewController>();
    host_ = std::make_unique<ui::WidgetHost>(controller_);
    host_->setOpenURLHandler([this](const std::string& url) {
        out_ << "opened URL: " << url << "\n";
        return true;
    });
    // The notification view behind the widget: dark before 10.0, light from then on.
    const bool light = std::strtol(profile_.systemVersion.c_str(), nullptr, 10) >= 10;
    host_->window()->setBackgroundColor(light ? ui::Color{0.93, 0.93, 0.93, 1}
                                              : ui::Color{0.16, 0.16, 0.18, 1});
    host_->window()->makeKeyAndVisible();
    // On the real clock (the terminal run) no driver is made, so driver() returns null there.
    if (clock_) driver_ = std::make_unique<ui::UiDriver>(host_->window(), clock_);
    host_->appear();
}

// disappear comes before teardown so the controller sees its appearance end, and the driver is
// dropped before the host whose window it drives.
void WidgetHostSession::reload() {
    host_->disappear();
    driver_.reset();
    host_.reset();
    controller_.reset();
    launch();
}

// When construction failed, process state was never touched, so only the members are released.
WidgetHostSession::~WidgetHostSession() {
    driver_.reset();
    host_.reset();
    controller_.reset();
    if (!error_.empty()) return;
    VNTReportingManager::defaultCallLog()->setObserver(nullptr);
    resetProcessState();
    pf::Bundle::setMainBundle(nullptr);
}

// n counts from 0. A hidden grid, as in the not-configured view, gives null; layoutIfNeeded runs
// first so the cell is looked up in the current layout.
std::shared_ptr<ui::CollectionViewCell> WidgetHostSession::tile(long n) {
    auto grid = controller_->collectionView();
    if (!grid || grid->isHidden()) return nullptr;
    grid->layoutIfNeeded();
    return grid->cellForItemAtIndexPath(ui::IndexPath::indexPathForItem(n, 0));
}

// On the real clock the main run loop runs with a condition that never holds, so it always waits
// out the full time, e.g. 0.5 s becomes 500,000,000 ns.
void WidgetHostSession::advance(double seconds) {
    if (driver_) {
        driver_->advance(seconds);
    } else {
        pf::RunLoop::main().runUntil([] { return false; },
                                     std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::duration<double>(seconds)));
    }
}

// After the wait, runPending and advance(0) run work queued as the activation ended, so a
// following describe or png sees its result. The return value only says whether the activation
// ended within the limit.
bool WidgetHostSession::waitIdle(std::chrono::milliseconds limit) {
    auto service = VNTExtensionWidgetService::sharedInstance();
    const bool idle =
        pf::RunLoop::main().runUntil([&] { return !service->isActivationInProgress(); }, limit);
    pf::RunLoop::main().runPending();
    if (driver_) driver_->advance(0);
    return idle;
}

// Draws at the profile's pixels per point, so an iPhone7,1 picture is three times its point size.
bool WidgetHostSession::writePng(const std::string& path) {
    host_->window()->layoutIfNeeded();
    ui::PngPresenter presenter(host_->window(), profile_.screenScale);
    return presenter.writeFrame(path);
}

std::string WidgetHostSession::dump() {
    host_->window()->layoutIfNeeded();
    return ui::dumpViewTree(*host_->window());
}

// Parts are joined with ", " in a fixed order, and the display mode appears only when the context
// responds to display modes.
std::string WidgetHostSession::describe() {
    host_->window()->layoutIfNeeded();
    const auto& scenes = controller_->scenes();
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    auto tileNumber = [](const ui::IndexPath& path) { return std::to_string(path.row() + 1); };
    if (!scenes) {
        add("not configured (the explanatory view)");
    } else {
        add(std::to_string(scenes->size()) + " tiles");
        if (auto busy = controller_->selectedSceneIndexPath())
            add("tile " + tileNumber(*busy) + " busy");
        if (auto marked = controller_->activatedSceneIndexPath()) {
            add("marker on tile " + tileNumber(*marked));
        }
    }
    const auto& toast = VNTWidgetToastViewManager::instance()->currentToastView();
    // A toast counts only in this host's window and while not fully transparent, so one that has
    // faded to alpha 0 is left out.
    if (toast && toast->window() == host_->window().get() && toast->alpha() > 0) {
        add("toast \"" + toast->text() + "\"");
    }
    if (ui::ExtensionContext::respondsToDisplayModes()) {
        add(host_->context()->widgetActiveDisplayMode() == ui::WidgetDisplayMode::Expanded
                ? "expanded"
                : "compact");
    }
    // The height is rounded to the nearest point, e.g. 109.6 gives "110 pt high".
    add(std::to_string(std::lround(host_->widgetSize().height)) + " pt high");
    return text;
}

}  // namespace widgethost
