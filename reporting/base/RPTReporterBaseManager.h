#pragma once

// Base of the reporting SDK's modules: the app identifier, the App Store flag, the service's
// base URL, the look of the screens, keychain values of the SDK's service and the service's
// date parser. Modules are created by the entry object and used on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Date.h"
#include "platform/DateFormatter.h"
#include "platform/Error.h"
#include "ui/Color.h"
#include "ui/ViewController.h"

namespace ui {
class NavigationController;
class Window;
}  // namespace ui

class RPTReporterBaseManager {
public:
    RPTReporterBaseManager();
    RPTReporterBaseManager(std::string appIdentifier, bool isAppStoreEnvironment);
    RPTReporterBaseManager(const RPTReporterBaseManager&) = delete;
    RPTReporterBaseManager& operator=(const RPTReporterBaseManager&) = delete;
    virtual ~RPTReporterBaseManager() = default;

    // Each module starts its own work; the base does nothing.
    virtual void startManager() {}

    const std::string& appIdentifier() const { return appIdentifier_; }
    void setAppIdentifier(std::string appIdentifier) { appIdentifier_ = std::move(appIdentifier); }
    bool isAppStoreEnvironment() const { return isAppStoreEnvironment_; }
    const std::string& serverURL() const { return serverURL_; }
    virtual void setServerURL(std::string serverURL) { serverURL_ = std::move(serverURL); }
    std::int64_t barStyle() const { return barStyle_; }
    void setBarStyle(std::int64_t style) { barStyle_ = style; }
    std::int64_t modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(std::int64_t style) { modalPresentationStyle_ = style; }

    // The tint of the screens' navigation bars; none: the system's blue from iOS 7 on.
    const std::optional<ui::Color>& navigationBarTintColor() const {
        return navigationBarTintColor_;
    }
    void setNavigationBarTintColor(std::optional<ui::Color> color) {
        navigationBarTintColor_ = color;
    }

    // The key window when it shows, else the first shown window with a root controller, else
    // the hidden key window (null when there is no key window). Main thread.
    ui::Window* findVisibleWindow() const;
    // A navigation controller around the screen with the bar style, tint and the given
    // presentation style. Main thread.
    std::shared_ptr<ui::NavigationController> customNavigationControllerWithRootViewController(
        std::shared_ptr<ui::ViewController> viewController,
        ui::ModalPresentationStyle presentationStyle) const;
    // Presents the screen in a navigation controller on the top-most presented controller (the
    // host delegate's choice, else the visible window's root), or adds it to the visible
    // window when there is none; while that controller is still being presented, tries again
    // 0.5 s later. Main thread.
    void showView(std::shared_ptr<ui::ViewController> viewController);

    // Debug line "ERROR: " with the error's description.
    virtual void reportError(const pf::ErrorPtr& error);
    std::string encodedAppIdentifier() const;
    bool isPreiOS7Environment() const;
    // The phone's model identifier (hw.machine); "" when it cannot be read.
    std::string getDevicePlatform() const;
    // The main executable's UUID (its GNU build-id's first 16 bytes) as 32 lower-case
    // hexadecimal digits; "" without one.
    static std::string executableUUID();

    // Keychain values of the SDK's service, the key being the item's account.
    bool addStringValueToKeychain(const std::optional<std::string>& value,
                                  const std::optional<std::string>& key) const;
    bool addStringValueToKeychainForThisDeviceOnly(const std::optional<std::string>& value,
                                                   const std::optional<std::string>& key) const;
    std::optional<std::string> stringValueFromKeychainForKey(
        const std::optional<std::string>& key) const;
    bool removeKeyFromKeychain(const std::optional<std::string>& key) const;

    // A date of the service ("yyyy-MM-dd'T'HH:mm:ss'Z'" in GMT), or nothing (debug line).
    std::optional<pf::Date> parseRFC3339Date(std::string_view text) const;

private:
    std::unique_ptr<pf::DateFormatter> rfc3339Formatter_;
    std::optional<ui::Color> navigationBarTintColor_;
    std::shared_ptr<ui::NavigationController> navController_;  // main thread only
    // Delayed presentations hold it weakly: a module gone meanwhile presents nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool isAppStoreEnvironment_ = false;
    std::string serverURL_;
    std::int64_t barStyle_ = 0;
    std::int64_t modalPresentationStyle_ = 2;  // form sheet
    std::string appIdentifier_;
};
