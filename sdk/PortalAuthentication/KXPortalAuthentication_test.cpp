/*
 * Exercises KXPortalAuthentication against a fake portal from the shared exchange fixture:
 * building the login page, checking callbacks, exchanging a code after the digest challenge, the
 * error codes of token acquisition, a shared refresh, and starting a program without a shell. Each
 * fixture test sets the process-wide portal config, swaps the static web page opener for one that
 * records URLs, and creates a fresh authentication object. Asynchronous completions are awaited
 * with pump, and expectNoSecretLogged checks that codes, tokens and digest answers never reach the
 * log.
 */
#include "sdk/PortalAuthentication/KXPortalAuthentication.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Crypto.h"
#include "sdk/BridgeResourcesCache/KXNotificationManager.h"
#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"
#include "sdk/model/KXError.h"
#include "sdk/model/StringURLEncodeAddition.h"
#include "testing/sdk/PortalRequest/PortalFakeSupport.h"

namespace {

using kxtest::FakePortal;
using kxtest::FakeReply;
using Storage = KXPortalAuthenticationStorage;

// Counts completions and keeps the last result; the handler captures this, so the Outcome must
// outlive every call of the handler it gave out.
struct Outcome {
    int calls = 0;
    bool success = false;
    pf::ErrorPtr error;
    KXPortalAuthentication::CompletionHandler handler() {
        return [this](bool ok, pf::ErrorPtr e) {
            ++calls;
            success = ok;
            error = std::move(e);
        };
    }
    // Zero when no error arrived, so a success case never matches a failure code.
    std::int64_t code() const { return error ? error->code() : 0; }
};

// The embedding application's keyed routine, here RFC 2617 with a secret of its own.
std::string gDigestSecret;  // set by the test before use
// Installed through setPortalDigestFunctionPointer; computes the same
// MD5(MD5(user:realm:secret):nonce:MD5(method:path)) as calculateDigestResponse, but takes the
// secret from gDigestSecret.
void testDigest(const char* username, const char* password, const char* realm, const char* method,
                const char* path, const char* nonce, char* output, std::size_t size) {
    // The test clears the client secret before installing this function and expects it passed on
    // as null.
    EXPECT_EQ(nullptr, password);
    // 33 bytes hold the 32 hex digits of an MD5 plus the terminating NUL.
    EXPECT_EQ(33u, size);
    auto hex = [](const std::string& text) { return pf::crypto::hexString(pf::crypto::md5(text)); };
    std::string answer = hex(hex(std::string(username) + ":" + realm + ":" + gDigestSecret) + ":" +
                             nonce + ":" + hex(std::string(method) + ":" + path));
    std::snprintf(output, size, "%s", answer.c_str());
}

// The app id holds a space so the login URL shows whether values are form-encoded; the redirect
// URL shows that it is passed as written.
class KXPortalAuthenticationTest : public kxtest::PortalExchangeTest {
protected:
    void SetUp() override {
        PortalExchangeTest::SetUp();
        auto config = KXPortalConfig::sharedInstance();
        config->setPortalAppId("app 1");
        config->setPortalRedirectUrl("kxiosappl://");
        // The opener is static and this lambda captures the fixture, so TearDown must put back the
        // default before the fixture is gone.
        KXPortalAuthentication::setWebPageOpener([this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
        auth_ = KXPortalAuthentication::create();
    }
    void TearDown() override {
        KXPortalAuthentication::setWebPageOpener(nullptr);
        PortalExchangeTest::TearDown();
    }

    // Logs in and returns the state of the opened login page.
    std::string login() {
        auth_->loginToPortal();
        EXPECT_FALSE(opened_.empty());
        // Seven is the length of "&state=", and four characters are taken to match STATE_LENGTH.
        auto at = opened_.back().find("&state=");
        return opened_.back().substr(at + 7, 4);
    }

    std::vector<std::string> opened_;
    std::shared_ptr<KXPortalAuthentication> auth_;
};

TEST_F(KXPortalAuthenticationTest, LoginPageCarriesEncodedValuesAndANewState) {
    std::string state = login();
    // "app 1" arrives as "app+1" while the redirect URL keeps its "://" unencoded.
    EXPECT_EQ(portal_->url("") +
                  "/oauth2/auth?response_type=code&clientid=client-1&appid=app+1&deviceid=" +
                  kDeviceId + "&devicename=" + urlEncode(KXDevice::getDeviceName()) +
                  "&state=" + state + "&redirect_URL=kxiosappl://",
              opened_.back());
    EXPECT_EQ(auth_->state(), state);

    // Without an app id loginToPortal returns before opening anything, so the count stays at one.
    KXPortalConfig::sharedInstance()->setPortalAppId(std::nullopt);
    auth_->loginToPortal();
    EXPECT_EQ(1u, opened_.size());
}

TEST_F(KXPortalAuthenticationTest, CallbacksThatFailAtOnce) {
    std::string state = login();
    struct Case {
        std::optional<std::string> url;
        std::int64_t code;
    } cases[] = {
        {std::nullopt, 110},
        {"kxiosappl://cb", 110},                          // no "?"
        {"kxiosappl://cb?code=a?b&state=" + state, 110},  // two of them
        {"kxiosappl://cb?state=" + state, 110},
        {"kxiosappl://cb?code=abc", 111},
        {"kxiosappl://cb?code=abc&state=" + state + "x", 111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        Outcome outcome;
        auth_->authenticateWithCallbackUrl(c.url, outcome.handler());
        EXPECT_EQ(1, outcome.calls);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(c.code, outcome.code());
    }
    // Without any login the state cannot match.
    Outcome outcome;
    // A fresh object has no state, so even the state of the other object's login fails with 111.
    KXPortalAuthentication::create()->authenticateWithCallbackUrl("x://?code=a&state=" + state,
                                                                  outcome.handler());
    EXPECT_EQ(111, outcome.code());
    // Every case fails before any request, so the portal saw none.
    EXPECT_EQ(0u, portal_->requestCount());
}

TEST_F(KXPortalAuthenticationTest, CodeExchangeWithAndWithoutDigestFunction) {
    // The first pass signs with the configured client secret; the second clears it and signs
    // through testDigest with the same secret, so the fake portal accepts both.
    for (bool withFunction : {false, true}) {
        SCOPED_TRACE(withFunction ? "digest function" : "client secret");
        auto config = KXPortalConfig::sharedInstance();
        if (withFunction) {
            gDigestSecret = kClientSecret;
            config->setPortalClientSecret(std::nullopt);
            config->setPortalDigestFunctionPointer(&testDigest);
        }
        // Tokens and the request log are cleared so each pass counts only its own requests.
        Storage::clearPortalTokens();
        portal_->clearLog();
        // The code holds "&" and a space: decoded from the callback, encoded into the token
        // URL, so it arrives whole and adds no parameter.
        const std::string code = "a&b c";
        portal_->addAuthorizationCode(code, kBridgeId);
        int notified = 0;
        // The observer is deregistered after the wait because its handler holds a reference to the
        // local counter.
        auto observer = std::make_shared<int>(0);
        KXNotificationManager::defaultManager()->registerObject(
            observer, [&notified](int&, const pf::Notification&) { ++notified; },
            PORTAL_TOKEN_ACQUIRED_NOTIFICATION);

        std::string state = login();
        Outcome outcome;
        auth_->authenticateWithCallbackUrl(
            "kxiosappl://?code=wrong&state=" + state + "&code=a%26b%20c", outcome.handler());
        ASSERT_TRUE(pump([&] { return outcome.calls > 0; }));
        KXNotificationManager::defaultManager()->deregisterObjectForAllNotifications(
            observer.get());

        EXPECT_TRUE(outcome.success) << outcome.code();
        EXPECT_EQ(1, notified);
        auto requests = portal_->requests();
        // One request for the challenge, one carrying the digest answer.
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ("/oauth2/token?grant_type=authorization_code&code=a%26b%20c", requests[0].target);
        // The challenge request still carries a digest header, with every field empty.
        EXPECT_EQ(R"(Digest username="", realm="", nonce="", uri="", response="")",
                  requests[0].header("Authorization"));
        EXPECT_EQ("application/x-www-form-urlencoded", requests[0].header("Content-Type"));
        std::string answer = requests[1].header("Authorization").value_or("");
        // Only the prefix is fixed, since the nonce comes from the portal's challenge.
        EXPECT_EQ(
            0u, answer.find(R"(Digest username="client-1", realm="oauth2@kxportal.test", nonce=")"))
            << answer;
        EXPECT_NE(std::string::npos, answer.find(R"(", uri="/oauth2/token", response=")"));
        EXPECT_TRUE(Storage::readDecryptedAccessToken());
        EXPECT_TRUE(Storage::readDecryptedRefreshToken());
        // Both the raw and the encoded code, both new tokens and the digest answer must be absent
        // from every log line.
        auto lines =
            expectNoSecretLogged({"a&b c", "a%26b%20c", *Storage::readDecryptedAccessToken(),
                                  *Storage::readDecryptedRefreshToken(), answer});
        // The token reply was logged, masked, and so was its URL.
        bool maskedReply = false;
        // At least one line must show the masked URL together with the reply body and its 200
        // status.
        for (const auto& line : lines) {
            if (line.find("code=********") != std::string::npos &&
                line.find("access_token") != std::string::npos &&
                line.find("Code: 200") != std::string::npos)
                maskedReply = true;
        }
        EXPECT_TRUE(maskedReply);
    }
}

TEST_F(KXPortalAuthenticationTest, FailedExchangeLogsNoCode) {
    // The grant request loses its connection, so the failure comes from the transport rather than
    // the portal's error parser.
    portal_->setGrantOverride(FakeReply::closeConnection());
    std::string state = login();
    Outcome outcome;
    auth_->authenticateWithCallbackUrl("kxiosappl://?code=c0de-secret&state=" + state,
                                       outcome.handler());
    ASSERT_TRUE(pump([&] { return outcome.calls > 0; }));
    EXPECT_EQ(21, outcome.code());
    auto lines = expectNoSecretLogged({"c0de-secret"});
    bool failureLogged = false;
    for (const auto& line : lines)
        if (line.find("Could not retrieve tokens") != std::string::npos &&
            line.find("code=********") != std::string::npos)
            failureLogged = true;  // the failing URL is shown, its code masked
    EXPECT_TRUE(failureLogged);
}

TEST_F(KXPortalAuthenticationTest, DigestResponseFollowsRfc2617WithoutQop) {
    auto hex = [](const std::string& text) { return pf::crypto::hexString(pf::crypto::md5(text)); };
    // Worked values: HA1 is MD5("id:realm:secret"), HA2 is MD5("POST:/oauth2/token"), and the
    // response is MD5(HA1 + ":nonce:" + HA2).
    std::string ha1 = hex("id:realm:secret");
    std::string ha2 = hex("POST:/oauth2/token");
    EXPECT_EQ(hex(ha1 + ":nonce:" + ha2), KXPortalAuthentication::calculateDigestResponse(
                                              "/oauth2/token", "id", "secret", "realm", "nonce"));
    EXPECT_EQ(ha2, KXPortalAuthentication::md5("POST:/oauth2/token"));
}

TEST_F(KXPortalAuthenticationTest, TokenAcquisitionFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::int64_t code;
    } cases[] = {
        {"challenge answered 200",
         [&] { portal_->setChallengeOverride(FakeReply::json("{}", 200)); }, 112},
        {"challenge without header",
         [&] { portal_->setChallengeOverride(FakeReply::json("", 401)); }, 112},
        {"challenge header without realm",
         [&] {
             portal_->setChallengeOverride(
                 FakeReply::json("", 401).withHeader("WWW-Authenticate", "Basic realm=\"x\""));
         },
         112},
        {"wrong secret", [&] { KXPortalConfig::sharedInstance()->setPortalClientSecret("bad"); },
         112},
        {"empty access token",
         [&] {
             portal_->setGrantOverride(
                 FakeReply::json(R"({"access_token":"","refresh_token":"r"})"));
         },
         113},
        {"reply not JSON", [&] { portal_->setGrantOverride(FakeReply::json("<html>")); }, 113},
        {"no key to store with",
         [&] { KXPortalConfig::sharedInstance()->setPortalTokenEncryptionKey(std::nullopt); }, 114},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each arrange step changes shared portal or config state, so every case starts from the
        // same overrides, secret, key and code.
        portal_->setChallengeOverride(std::nullopt);
        portal_->setGrantOverride(std::nullopt);
        auto config = KXPortalConfig::sharedInstance();
        config->setPortalClientSecret(kClientSecret);
        config->setPortalTokenEncryptionKey(kTokenKey);
        Storage::clearPortalTokens();
        portal_->addAuthorizationCode("code1", kBridgeId);
        c.arrange();
        Outcome outcome;
        auth_->retrieveAndPersistPortalTokensWithUrl(
            portal_->url("/oauth2/token?grant_type=authorization_code&code=code1"), "/oauth2/token",
            std::nullopt, outcome.handler(), true);
        ASSERT_TRUE(pump([&] { return outcome.calls > 0; }));
        EXPECT_EQ(1, outcome.calls);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(c.code, outcome.code());
        // Whatever the failure, no access token may be left stored.
        EXPECT_FALSE(Storage::readAccessToken());
    }
}

TEST_F(KXPortalAuthenticationTest, RefreshRotatesTokensOnceForAllAskers) {
    auto tokens = storeNewTokens();
    std::vector<Outcome> outcomes(3);
    // All three refreshes are asked for before any pump, so the later two wait on the first and
    // share its outcome.
    for (auto& outcome : outcomes) auth_->refreshTokens(outcome.handler());
    ASSERT_TRUE(pump([&] { return outcomes.back().calls > 0; }));
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(1, outcome.calls);
        EXPECT_TRUE(outcome.success);
    }
    // The three askers caused a single refresh grant, so the portal saw only the challenge and one
    // refresh.
    EXPECT_EQ(1u, portal_->refreshGrants());
    auto requests = portal_->requests();
    ASSERT_EQ(2u, requests.size());
    // The refresh token is form-encoded into the body ("/" and "+" in it).
    EXPECT_EQ("refresh_token=" + urlEncode(tokens.refreshToken), requests[1].body);
    // The stored refresh token contains "/", which must reach the body as "%2F".
    EXPECT_NE(std::string::npos, requests[1].body.find("%2F"));
    EXPECT_NE(tokens.accessToken, Storage::readDecryptedAccessToken());
    auto newRefresh = Storage::readDecryptedRefreshToken();
    ASSERT_TRUE(newRefresh);
    expectNoSecretLogged({tokens.accessToken, tokens.refreshToken, urlEncode(tokens.refreshToken),
                          *newRefresh, *Storage::readDecryptedAccessToken()});

    // Without a refresh token: 115 at once, nothing sent.
    Storage::clearPortalTokens();
    portal_->clearLog();
    Outcome none;
    auth_->refreshTokens(none.handler());
    // Without a refresh token the completion runs before refreshTokens returns, with no pump.
    EXPECT_EQ(1, none.calls);
    EXPECT_EQ(115, none.code());
    EXPECT_EQ(0u, portal_->requestCount());
}

TEST(KXPortalAuthenticationOpenerTest, SpawnPassesTheUrlAsOneArgumentWithoutShell) {
    auto folder =
        std::filesystem::temp_directory_path() / ("kx-opener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto script = folder / "opener";
    {
        std::ofstream out(script);
        // The script writes its argument count and first argument to a file beside itself, named
        // from "$0".
        out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.out\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The URL holds "&", ";" and "$(...)"; a shell would split it or run the touch, changing the
    // count or creating "pwned".
    const std::string url = "https://x.test/a?b=1&c=$(touch " + folder.string() + "/pwned);d";
    pid_t pid = KXPortalAuthentication::spawnProgram({script.string(), url});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    std::ifstream in(script.string() + ".out");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("1\n" + url + "\n", text.str());
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
    // A program that cannot be found yields -1 rather than a process id.
    EXPECT_EQ(-1, KXPortalAuthentication::spawnProgram({(folder / "missing").string()}));
    std::filesystem::remove_all(folder);
}

}  // namespace
