/*
 * Keeps the application and the general pasteboard as function-local statics, each created on
 * first use. A state change posts its leaving notification before the state is updated and its
 * arriving one after. Only Window, as a friend, adds or removes windows.
 */
#include "ui/Application.h"

#include <algorithm>

#include "platform/Device.h"
#include "platform/NotificationCenter.h"
#include "ui/Screen.h"

namespace ui {

Application& Application::sharedApplication() {
    static Application app;
    return app;
}

void Application::setApplicationState(ApplicationState state) {
    if (state == state_) return;
    auto& center = pf::NotificationCenter::defaultCenter();
    ApplicationState old = state_;
    // Active to Background posts will-resign-active, then did-enter-background; Inactive to Active
    // posts only did-become-active.
    if (old == ApplicationState::Active) center.post(ApplicationWillResignActiveNotification);
    if (old == ApplicationState::Background)
        center.post(ApplicationWillEnterForegroundNotification);
    state_ = state;
    if (state == ApplicationState::Background)
        center.post(ApplicationDidEnterBackgroundNotification);
    if (state == ApplicationState::Active) center.post(ApplicationDidBecomeActiveNotification);
}

Rect Application::statusBarFrame() const {
    if (statusBarHidden_) return Rect();
    return Rect(0, 0, Screen::mainScreen().bounds().width(), 20);
}

int Application::statusBarOrientation() const { return pf::Device::profile().statusBarOrientation; }

bool Application::openURL(const std::string& url) { return urlHandler_ ? urlHandler_(url) : false; }

// The URL is not inspected: any installed handler makes every URL openable.
bool Application::canOpenURL(const std::string&) const { return static_cast<bool>(urlHandler_); }

void Application::terminate() {
    pf::NotificationCenter::defaultCenter().post(ApplicationWillTerminateNotification);
    // Will-terminate observers run before the host's hook.
    if (terminationHandler_) terminationHandler_();
}

void Application::resetForTesting() {
    state_ = ApplicationState::Active;
    statusBarStyle_ = 0;
    statusBarHidden_ = false;
    windows_.clear();
    keyWindow_ = nullptr;
    urlHandler_ = nullptr;
    terminationHandler_ = nullptr;
    Pasteboard::generalPasteboard() = Pasteboard();
}

void Application::addWindow(Window* w) {
    if (std::find(windows_.begin(), windows_.end(), w) == windows_.end()) windows_.push_back(w);
}

void Application::removeWindow(Window* w) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
    // Removing the key window leaves no key window; no other window is chosen.
    if (keyWindow_ == w) keyWindow_ = nullptr;
}

Pasteboard& Pasteboard::generalPasteboard() {
    static Pasteboard board;
    return board;
}

}  // namespace ui
