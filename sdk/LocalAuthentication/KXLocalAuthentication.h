#pragma once

// Push-link pairing with the bridge the resource cache names: asks the bridge for a whitelist
// user, asks again a second later while the bridge answers that its link button has not been
// pressed, until the button is pressed or the pairing time is over. Reports only through the
// SDK's "PUSHLINK_*" notifications, posted on the main queue with this object as sender. Owned
// by the SDK entry object; used on the main queue only.
//
// Example:
//   auto pairing = KXLocalAuthentication::create();
//   pairing->localAuthentication();  // then observe PUSHLINK_LOCAL_AUTHENTICATION_SUCCESS_...

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Timer.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesCache.h"
#include "sdk/CLIPWrapper/KXCLIPWrapper.h"
#include "sdk/Http/KXHttpRequester.h"

class KXNotificationManager;
class KXBridgeConfigurationSerializer;

class KXLocalAuthentication : public std::enable_shared_from_this<KXLocalAuthentication> {
    struct Passkey {};

public:
    // One element of the bridge's reply to the whitelist request.
    struct ReplyElement {
        enum class Kind {
            Neither,  // an element with neither "success" nor "error" (or not an object)
            Success,  // "success"; `username` holds its "username" text when there is one
            Error,    // "error"; `errorType` holds its integer "type" when there is one
        };
        Kind kind = Kind::Neither;
        std::optional<std::string> username;
        std::optional<std::int64_t> errorType;
    };
    // The reply's elements in order; none when the text is not a JSON array.
    static std::optional<std::vector<ReplyElement>> parseWhitelistReply(
        const std::optional<std::string>& text);

    // The bridge's error type for "link button not pressed".
    static constexpr std::int64_t kLinkButtonNotPressed = 101;

    static std::shared_ptr<KXLocalAuthentication> create();
    explicit KXLocalAuthentication(Passkey);
    KXLocalAuthentication(const KXLocalAuthentication&) = delete;
    KXLocalAuthentication& operator=(const KXLocalAuthentication&) = delete;
    ~KXLocalAuthentication();

    // Starts a pairing, stopping one in progress first. Without a cached bridge address posts
    // "PUSHLINK_NO_LOCAL_BRIDGE_KNOWN_NOTIFICATION" and sends nothing.
    void localAuthentication();
    bool localAuthenticationIsRunning() const { return isRunning_; }
    void cancelLocalAuthentication() { stopLocalAuthentication(); }
    // Withdraws a pending resend, drops the deadline and cancels the request in flight; that
    // request still completes with its cancellation error.
    void stopLocalAuthentication();
    // Logs that the pairing time is over and stops the pairing. Nothing calls it on its own:
    // the deadline takes effect when a reply arrives.
    void timerDone();
    // Sends one whitelist request while running.
    void sendAuthenticationRequest();
    // Handles the reply of the request in flight (text, or the transport error).
    void handleAuthenticationResponse(const std::optional<std::string>& text,
                                      const pf::ErrorPtr& error);

    bool isRunning() const { return isRunning_; }
    // The pairing time in seconds (30 at first); read at every start.
    std::int64_t pushlinkTimeout() const { return pushlinkTimeout_; }
    void setPushlinkTimeout(std::int64_t seconds) { pushlinkTimeout_ = seconds; }
    const std::shared_ptr<KXNotificationManager>& notificationManager() const {
        return notificationManager_;
    }
    // Carries the pairing deadline as its fire date; never scheduled. Null when idle.
    const std::shared_ptr<pf::Timer>& timeoutTimer() const { return timeoutTimer_; }
    const std::shared_ptr<KXHttpRequester>& currentHttpRequester() const {
        return currentHttpRequester_;
    }
    // The REST client, made on first use and kept.
    std::shared_ptr<KXCLIPWrapper> clipWrapper();

    // The main bundle's localized "CFBundleDisplayName", else the process name.
    static std::string getApplicationName();
    static std::shared_ptr<KXBridgeConfigurationSerializer> getBridgeConfigSerializer();
    static std::shared_ptr<const KXBridgeResourcesCache> bridgeResourcesFromCache();

private:
    void post(std::string_view notification, std::optional<pf::Dictionary> userInfo = {});
    // Stores the bridge's new user name; false when it could not be stored.
    bool storeUsername(const std::string& username);
    // True while the deadline lies ahead.
    bool deadlineAhead() const;

    std::shared_ptr<KXNotificationManager> notificationManager_;
    bool isRunning_ = false;                                 // main queue
    std::int64_t pushlinkTimeout_ = 30;                      // main queue
    std::shared_ptr<pf::Timer> timeoutTimer_;                // main queue
    std::shared_ptr<pf::Timer> resendTimer_;                 // main queue; the pending resend
    std::shared_ptr<KXHttpRequester> currentHttpRequester_;  // main queue
    // Numbers the requests; a completion acts only while its number is the current one, so
    // the late reply of a request a restart replaced does nothing. Main queue.
    std::uint64_t requestNumber_ = 0;
    std::shared_ptr<KXCLIPWrapper> clipWrapper_;  // main queue
};
