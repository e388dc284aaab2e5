#pragma once

// Obtains and renews the portal's OAuth tokens: opens the login page, checks the callback,
// and exchanges the code (or the stored refresh token) for new tokens after the portal's
// digest challenge; the tokens are stored encrypted. One refresh runs at a time in the
// process: a refresh asked for meanwhile waits for it and shares its outcome. Started on the
// main queue; completions after a request run on the main queue.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Error.h"
#include "sdk/Http/KXHttpRequester.h"
#include "sdk/LocalAuthentication/KXPortalConfig.h"
#include "sdk/PortalRequest/KXPortalRequest.h"

class KXNotificationManager;

inline constexpr const char* LOGIN_URL =
    "%@/oauth2/auth?response_type=code&clientid=%@&appid=%@&deviceid=%@&devicename=%@&state=%@&"
    "redirect_URL=%@";
inline constexpr std::int64_t STATE_LENGTH = 4;
inline constexpr const char* CODE_COMPONENT = "code";
inline constexpr const char* STATE_COMPONENT = "state";
inline constexpr const char* TOKEN_REQUEST_URL =
    "%@/oauth2/token?grant_type=authorization_code&code=%@";
inline constexpr const char* TOKEN_REFRESH_URL = "%@/oauth2/refresh?grant_type=refresh_token";
inline constexpr const char* TOKEN_REFRESH_BODY = "refresh_token=%@";
inline constexpr const char* DIGEST_TOKEN_REQUEST_URL = "/oauth2/token";
inline constexpr const char* DIGEST_TOKEN_REFRESH_URL = "/oauth2/refresh";
inline constexpr const char* WWW_AUTHENTICATE_HEADER = "Www-Authenticate";
inline constexpr const char* DIGEST_REALM_NONCE_REGEX = "Digest realm=\"(.+)\", nonce=\"(.+)\"";
inline constexpr const char* DIGEST_AUTHORIZATION_HEADER_VALUE =
    "Digest username=\"%@\", realm=\"%@\", nonce=\"%@\", uri=\"%@\", response=\"%@\"";
inline constexpr const char* CONTENT_TYPE_WWW_FORM_URLENCODED = "application/x-www-form-urlencoded";
inline constexpr const char* ACCESS_TOKEN_JSON_KEY = "access_token";
inline constexpr const char* REFRESH_TOKEN_JSON_KEY = "refresh_token";

class KXPortalAuthentication : public KXPortalTokenRefreshing,
                               public std::enable_shared_from_this<KXPortalAuthentication> {
    struct Passkey {};

public:
    // (success, error: none on success).
    using CompletionHandler = std::function<void(bool success, pf::ErrorPtr error)>;
    // (success, error, realm, nonce).
    using DigestCompletionHandler =
        std::function<void(bool success, pf::ErrorPtr error, std::optional<std::string> realm,
                           std::optional<std::string> nonce)>;
    // Opens a web page; answers whether it could be handed on.
    using WebPageOpener = std::function<bool(const std::string& url)>;

    // An authentication posting through the given manager (the process-wide one when null).
    static std::shared_ptr<KXPortalAuthentication> create(
        std::shared_ptr<KXNotificationManager> notificationManager = nullptr);
    KXPortalAuthentication(Passkey, std::shared_ptr<KXNotificationManager> notificationManager);
    KXPortalAuthentication(const KXPortalAuthentication&) = delete;
    KXPortalAuthentication& operator=(const KXPortalAuthentication&) = delete;

    // The OAuth state of the last login in this object; none before any.
    const std::optional<std::string>& state() const { return state_; }
    void setState(std::optional<std::string> state) { state_ = std::move(state); }

    // Opens the portal's login page with a new state; logs and does nothing without client
    // id, app id or redirect URL.
    void loginToPortal();
    // Checks the callback (110 without URL, "?" or code; 111 without or with another state)
    // and exchanges the code for tokens, posting "PORTAL_TOKEN_ACQUIRED_NOTIFICATION".
    void authenticateWithCallbackUrl(const std::optional<std::string>& callbackUrl,
                                     CompletionHandler completionHandler);
    // Renews both tokens with the stored refresh token (115 at once without one).
    void refreshTokens(RefreshCompletion completionHandler) override;
    // Removes both stored tokens.
    void invalidateTokens() override;

    // Posts to the token URL without credentials and reads realm and nonce from the 401
    // reply's "Www-Authenticate" header. Any other outcome fails, with 112 when the reply
    // carried no error of its own.
    void retrieveDigestInfoWithUrl(const std::string& url,
                                   DigestCompletionHandler completionHandler);
    // The challenge, the digest answer, the token reply and its storage.
    void retrieveAndPersistPortalTokensWithUrl(const std::string& url, const std::string& digestUrl,
                                               const std::optional<std::string>& body,
                                               CompletionHandler completionHandler,
                                               bool sendNotification);
    // The digest response: the settings' digest function when set, else RFC 2617 without
    // qop: MD5(MD5(id:realm:secret):nonce:MD5(POST:path)), lower-case hex.
    static std::string calculateDigestResponse(const std::string& digestUrl,
                                               const std::optional<std::string>& clientId,
                                               const std::optional<std::string>& clientSecret,
                                               const std::string& realm, const std::string& nonce);

    // The code and state of a callback URL: its text split at "?" into exactly two parts,
    // the second at "&" and each component at "="; first piece the name, last piece the
    // value, both percent-decoded; a later component overrides an earlier one.
    struct CallbackValues {
        bool wellFormed = false;  // exactly one "?"
        std::optional<std::string> code;
        std::optional<std::string> state;
    };
    static CallbackValues parseCallbackUrl(std::string_view callbackUrl);
    // Realm and nonce of a "Www-Authenticate" value (the first match of the digest pattern).
    static std::optional<std::pair<std::string, std::string>> parseDigestChallenge(
        std::string_view header);
    // Access and refresh token of a token reply: a JSON object with both non-empty; else the
    // error (113).
    struct TokenReply {
        std::string accessToken;
        std::string refreshToken;
    };
    static std::optional<TokenReply> parseTokenReply(const std::optional<std::string>& text,
                                                     bool* parsed = nullptr);

    static std::shared_ptr<KXPortalConfig> portalConfig();
    static std::string deviceIdUrlEncoded();
    static std::string deviceNameUrlEncoded();
    // Hands the URL to the current opener.
    static bool openWebPageWithUrl(const std::string& url);
    // Replaces the opener (null puts back the default, which runs "xdg-open" with the URL as
    // its one argument, never through a shell).
    static void setWebPageOpener(WebPageOpener opener);
    // Starts the program with the given arguments (argv[0] first) found on PATH, without a
    // shell; returns its process id, or -1 when it could not be started.
    static pid_t spawnProgram(const std::vector<std::string>& arguments);

    // A new portal request whose token errors clear the tokens through this object.
    std::shared_ptr<KXPortalRequest> portalRequestForAuthentication();
    // Stores the access token, then the refresh token (both attempted); true when both were.
    static bool persistTokens(const std::string& accessToken, const std::string& refreshToken);
    static void setWwwFormUrlEncodedContentType(KXHttpRequester& requester);
    static void setAuthorizationHeaderValue(KXHttpRequester& requester, const std::string& value);
    static std::optional<std::string> decryptedRefreshToken();
    void sendTokensAcquiredNotification(const std::string& requestIdentifier);
    // Lower-case hex MD5 of the text's UTF-8 bytes.
    static std::string md5(std::string_view text);

private:
    std::optional<std::string> state_;  // main queue
    std::shared_ptr<KXNotificationManager> notificationManager_;
};
