#pragma once

// The application, as the platform's: its state and the life-cycle notifications, the
// status bar's style and visibility, its windows and key window, opening URLs (handed to
// the host's handler; without one the answer is NO, and nothing here starts a program), the
// general pasteboard, and a termination hook. One per process; main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Geometry.h"

namespace ui {

class Window;

// Notification names (the platform's own texts).
inline constexpr const char* ApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* ApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* ApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* ApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* ApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline constexpr const char* DeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };
enum class StatusBarStyle { Default = 0, LightContent = 1 };

class Application {
public:
    using URLHandler = std::function<bool(const std::string& url)>;

    static Application& sharedApplication();

    ApplicationState applicationState() const { return state_; }
    // Moves the state and posts the matching notifications.
    void setApplicationState(ApplicationState state);

    int statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(int style) { statusBarStyle_ = style; }
    void setStatusBarStyle(int style, bool /*animated*/) { statusBarStyle_ = style; }
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    void setStatusBarHidden(bool hidden, int /*animation*/) { statusBarHidden_ = hidden; }
    // 20 points high and the screen's width while shown; zero when hidden.
    Rect statusBarFrame() const;
    int statusBarOrientation() const;

    const std::vector<Window*>& windows() const { return windows_; }
    Window* keyWindow() const { return keyWindow_; }

    // Hands the URL to the host's handler; NO without a handler.
    bool openURL(const std::string& url);
    bool canOpenURL(const std::string& url) const;
    void setOpenURLHandler(URLHandler handler) { urlHandler_ = std::move(handler); }

    // Posts the will-terminate notification and runs the host's hook.
    void terminate();
    void setTerminationHandler(std::function<void()> handler) {
        terminationHandler_ = std::move(handler);
    }

    // Back to a fresh application (tests).
    void resetForTesting();

private:
    friend class Window;
    void addWindow(Window* window);
    void removeWindow(Window* window);
    void makeKey(Window* window) { keyWindow_ = window; }

    ApplicationState state_ = ApplicationState::Active;
    int statusBarStyle_ = 0;
    bool statusBarHidden_ = false;
    std::vector<Window*> windows_;
    Window* keyWindow_ = nullptr;
    URLHandler urlHandler_;
    std::function<void()> terminationHandler_;
};

// The general pasteboard, as the platform's: one string or URL.
class Pasteboard {
public:
    static Pasteboard& generalPasteboard();

    std::optional<std::string> string() const { return string_; }
    void setString(std::string s) {
        string_ = std::move(s);
        url_.reset();
    }
    std::optional<std::string> URL() const { return url_; }
    void setURL(std::string url) {
        string_ = url;
        url_ = std::move(url);
    }

private:
    std::optional<std::string> string_;
    std::optional<std::string> url_;
};

}  // namespace ui
