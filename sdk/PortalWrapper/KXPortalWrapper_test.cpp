/*
 * Tests KXPortalWrapper against a fake portal that issues, revokes and expires tokens and records
 * every request. It covers a token error that leads to one refresh and one retry, a second token
 * error that clears the tokens, and failed refreshes that keep them. Requests rejected together
 * share one refresh, and other errors never refresh. Refusals must complete before any request,
 * ids must be percent-encoded as single path segments, and secrets must stay out of the log.
 */
#include "sdk/PortalWrapper/KXPortalWrapper.h"

#include <gtest/gtest.h>

#include "sdk/LocalAuthentication/KXPortalAuthenticationStorage.h"
#include "testing/sdk/PortalRequest/PortalFakeSupport.h"

namespace {

using kxtest::FakePortal;
using kxtest::FakeReply;
using Storage = KXPortalAuthenticationStorage;

// Records one completion; code() gives 0 when there is no error. The handler captures this, so a
// Reply must stay at its address until its completion runs.
struct Reply {
    int calls = 0;
    std::optional<std::string> text;
    pf::ErrorPtr error;
    KXPortalWrapper::CompletionHandler handler() {
        return [this](std::optional<std::string> t, pf::ErrorPtr e) {
            ++calls;
            text = std::move(t);
            error = std::move(e);
        };
    }
    std::int64_t code() const { return error ? error->code() : 0; }
};

class KXPortalWrapperTest : public kxtest::PortalExchangeTest {
protected:
    // Carries the bridge id in upper case, although SetUp passes it in lower case.
    static constexpr const char* kLightPath = "/v2/bridges/0A11224FFFE12345/0/lights/3/state";
    static constexpr const char* kSuccess = R"([{"success":{"/lights/3/state/on":true}}])";

    void SetUp() override {
        PortalExchangeTest::SetUp();
        tokens_ = storeNewTokens();
        wrapper_.setBridgeId("0a11224fffe12345");
        wrapper_.setAccessToken(Storage::readDecryptedAccessToken());
    }
    // Sends on=true to light 3 and pumps until the completion runs.
    Reply putLight() {
        Reply reply;
        wrapper_.putLightStateWithId("3", pf::Value::makeDictionary({{"on", pf::Value(true)}}),
                                     reply.handler());
        EXPECT_TRUE(pump([&] { return reply.calls > 0; }));
        return reply;
    }

    KXPortalWrapper wrapper_;
    FakePortal::Tokens tokens_;
};

TEST_F(KXPortalWrapperTest, TokenErrorRefreshesWithDigestAndRetriesOnce) {
    // A revoked token and an expired token must lead to the same sequence of requests.
    for (bool expire : {false, true}) {
        SCOPED_TRACE(expire ? "expired (126)" : "unknown (109)");
        portal_->clearLog();
        auto before = Storage::readDecryptedAccessToken().value_or("");
        wrapper_.setAccessToken(before);
        if (expire) {
            portal_->expireAccessToken(before);
        } else {
            portal_->revokeAccessToken(before);
        }
        portal_->on("PUT", kLightPath, FakeReply::json(kSuccess));
        Reply reply = putLight();

        EXPECT_FALSE(reply.error);
        EXPECT_EQ(kSuccess, reply.text);  // only the retry is seen
        auto requests = portal_->requests();
        // Four requests: the rejected PUT, two refresh posts (challenge and answer), then the
        // retried PUT with the new token and the same body.
        ASSERT_EQ(4u, requests.size());
        EXPECT_EQ("PUT", requests[0].method);
        EXPECT_EQ("/oauth2/refresh", requests[1].path);
        EXPECT_EQ("/oauth2/refresh", requests[2].path);
        auto after = Storage::readDecryptedAccessToken();
        ASSERT_TRUE(after);
        EXPECT_NE(before, *after);
        EXPECT_EQ(kLightPath, requests[3].path);
        EXPECT_EQ("Bearer " + *after, requests[3].header("Authorization"));
        EXPECT_EQ(requests[0].body, requests[3].body);
        expectNoSecretLogged(
            {before, *after, tokens_.refreshToken, *Storage::readDecryptedRefreshToken()});
    }
    // One grant per loop pass, two in all.
    EXPECT_EQ(2u, portal_->refreshGrants());
}

TEST_F(KXPortalWrapperTest, SecondTokenErrorClearsTokensAndGives119) {
    // Every try gets a 401 with code 109, so the retry fails as well: one refresh grant, code 119,
    // and both stored tokens cleared.
    portal_->on("PUT", kLightPath, FakeReply::json(R"({"code":109})", 401));
    Reply reply = putLight();
    EXPECT_EQ(119, reply.code());
    EXPECT_FALSE(reply.text);
    EXPECT_EQ(1u, portal_->refreshGrants());
    EXPECT_FALSE(Storage::readAccessToken());
    EXPECT_FALSE(Storage::readRefreshToken());
}

TEST_F(KXPortalWrapperTest, FailedRefreshKeepsTokens) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::int64_t code;
    } cases[] = {
        {"expired refresh token", [&] { portal_->expireRefreshToken(tokens_.refreshToken); }, 118},
        {"challenge answered 200", [&] { portal_->setChallengeOverride(FakeReply::json("{}")); },
         112},
    };
    // Revoked once before both cases, so each put meets a token error and tries to refresh.
    portal_->revokeAccessToken(tokens_.accessToken);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto storedAccess = Storage::readAccessToken();
        Reply reply = putLight();
        EXPECT_EQ(1, reply.calls);
        EXPECT_EQ(c.code, reply.code());
        // A failed refresh leaves the stored access token as it was and the refresh token in
        // place, with no grant in either case.
        EXPECT_EQ(storedAccess, Storage::readAccessToken());
        EXPECT_TRUE(Storage::readRefreshToken());
    }
    EXPECT_EQ(0u, portal_->refreshGrants());
}

TEST_F(KXPortalWrapperTest, RequestsRejectedTogetherShareOneRefresh) {
    portal_->revokeAccessToken(tokens_.accessToken);
    portal_->on("PUT", kLightPath, FakeReply::json(kSuccess));
    // Sized up front and never resized, so the address each handler captures stays valid.
    std::vector<Reply> replies(5);
    // All five are sent before any pump, so all of them meet the revoked token together.
    for (auto& reply : replies) {
        wrapper_.putLightStateWithId("3", pf::Value::makeDictionary({{"on", pf::Value(false)}}),
                                     reply.handler());
    }
    ASSERT_TRUE(pump([&] {
        for (const auto& reply : replies) {
            if (reply.calls == 0) return false;
        }
        return true;
    }));
    for (const auto& reply : replies) {
        EXPECT_EQ(1, reply.calls);
        EXPECT_FALSE(reply.error) << reply.code();
    }
    // Five rejected requests were served by one grant.
    EXPECT_EQ(1u, portal_->refreshGrants());
    std::size_t refreshPosts = 0;
    for (const auto& request : portal_->requests())
        if (request.path == "/oauth2/refresh") ++refreshPosts;
    EXPECT_EQ(2u, refreshPosts);  // one challenge, one answer
}

TEST_F(KXPortalWrapperTest, OtherBridgeAndPlainErrorsDoNotRefresh) {
    struct Case {
        FakeReply reply;
        std::int64_t code;
    } cases[] = {
        {FakeReply::json(
             R"({"fault":{"detail":{"errorcode":"policies.ratelimit.QuotaViolation"}}})", 401),
         127},
        {FakeReply::json("", 404), 130},
        {FakeReply::json("", 405), 116},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A group of its own per case: a path's script answers in order.
        std::string group = std::to_string(c.code);
        portal_->on("PUT", "/v2/bridges/0A11224FFFE12345/0/groups/" + group + "/action", c.reply);
        Reply reply;
        wrapper_.putGroupActionWithId(group, pf::Value::makeDictionary({{"on", pf::Value(true)}}),
                                      reply.handler());
        ASSERT_TRUE(pump([&] { return reply.calls > 0; }));
        EXPECT_EQ(c.code, reply.code());
    }
    // A token of another bridge.
    wrapper_.setBridgeId("0A112200000000AA");
    // The token does not fit this bridge: code 120, no refresh and the stored access token kept.
    EXPECT_EQ(120, putLight().code());
    EXPECT_EQ(0u, portal_->refreshGrants());
    EXPECT_TRUE(Storage::readAccessToken());
}

TEST_F(KXPortalWrapperTest, RefusalsAndEncodedPaths) {
    struct Case {
        std::function<KXPortalWrapper::Requester(KXPortalWrapper&, Reply&)> call;
        std::optional<std::string> token;
        std::optional<std::string> bridge;
        std::int64_t code;
    } cases[] = {
        {[](auto& w, auto& r) {
             // A missing id is refused with 2 even with a token and a bridge id present.
             return w.putLightStateWithId(std::nullopt, pf::Value(1), r.handler());
         },
         "t", "b", 2},
        {[](auto& w, auto& r) { return w.putGroupActionWithId("1", std::nullopt, r.handler()); },
         std::nullopt, std::nullopt, 2},
        {[](auto& w, auto& r) { return w.putGroupActionWithId("1", pf::Value(1), r.handler()); },
         std::nullopt, "b", 124},
        {[](auto& w, auto& r) { return w.putGroupActionWithId("1", pf::Value(1), r.handler()); },
         "t", std::nullopt, 128},
        {[](auto& w, auto& r) { return w.getApiWithCompletionHandler(r.handler()); }, "t",
         std::nullopt, 128},
        {[](auto& w, auto& r) { return w.getBridgesWithCompletionHandler(r.handler()); },
         std::nullopt, "b", 124},
    };
    // Each case gets a wrapper of its own, so only its token and bridge id apply.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        KXPortalWrapper wrapper;
        wrapper.setAccessToken(c.token);
        wrapper.setBridgeId(c.bridge);
        Reply reply;
        // A refused call returns no requester and has already completed once, before any pump.
        EXPECT_FALSE(c.call(wrapper, reply));
        EXPECT_EQ(1, reply.calls);
        EXPECT_EQ(c.code, reply.code());
    }
    EXPECT_EQ(0u, portal_->requestCount());

    // Ids go in as one path segment each.
    portal_->issueTokens("A/../B");
    // Stored as "A/../B"; each '/' and '.' is encoded, so the target below stays one segment under
    // "/v2/bridges/".
    wrapper_.setBridgeId("a/../b");
    Reply reply;
    wrapper_.putGroupActionWithId("0?x=1#", pf::Value::makeDictionary({{"on", pf::Value(true)}}),
                                  reply.handler());
    ASSERT_TRUE(pump([&] { return reply.calls > 0; }));
    ASSERT_GE(portal_->requestCount(), 1u);
    EXPECT_EQ("/v2/bridges/A%2F%2E%2E%2FB/0/groups/0%3Fx%3D1%23/action",
              portal_->requests()[0].target);
}

TEST_F(KXPortalWrapperTest, LoggedRepliesHideWhitelistNames) {
    portal_->on(
        "GET", "/v2/bridges/0A11224FFFE12345/0",
        FakeReply::json(R"({"config":{"name":"b","whitelist":{"user-secret-1":{"name":"app"}}},)"
                        R"("schedules":{"1":{"command":{"address":"/api/x/lights"}}},)"
                        R"("username":"user-secret-2"})"));
    Reply reply;
    wrapper_.getApiWithCompletionHandler(reply.handler());
    ASSERT_TRUE(pump([&] { return reply.calls > 0; }));
    ASSERT_TRUE(reply.text);
    EXPECT_NE(std::string::npos, reply.text->find("user-secret-1"));  // the caller gets it all
    // The log must hide the whitelist key, the username and the access token, yet still hold a
    // response line.
    auto lines = expectNoSecretLogged({"user-secret-1", "user-secret-2", tokens_.accessToken});
    bool logged = false;
    for (const auto& line : lines)
        if (line.find("HTTP Response") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
}

}  // namespace
