/*
 * Checks the portal error parser's mapping from an HTTP status, an optional reply body and the
 * authenticating flag to one error code, by running a table of cases through one loop. The table
 * fixes the precedence the parser must keep: a 401 while authenticating gives 112 whatever the
 * body, a 405 gives 116 even with a known "code", a 400 is judged by its Error and ErrorCode pair,
 * and other statuses by a numeric "code" or the fault's "errorcode".
 */
#include "sdk/PortalRequest/KXPortalErrorParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sdk/model/KXError.h"

namespace {

TEST(KXPortalErrorParserTest, StatusBodyAndAuthenticatingToCode) {
    // The "%s" is a slot that faultWith fills with std::string::replace, not a printf format, so
    // every fault row shares this one nesting.
    const std::string fault = R"({"fault":{"detail":{"errorcode":"%s"}}})";
    auto faultWith = [&](const std::string& code) {
        std::string text = fault;
        // find always succeeds because the template holds exactly one "%s", and the lambda returns
        // the edited copy by value.
        return text.replace(text.find("%s"), 2, code);
    };
    // One row: the status, the reply text (none for a reply without a body), whether the request
    // belongs to token acquisition, and the expected code.
    struct Case {
        std::int64_t status;
        std::optional<std::string> body;
        bool authenticating;
        std::int64_t code;
    } cases[] = {
        {401, R"({"code":109})", true, 112},  // the body is not read
        {401, std::nullopt, true, 112},
        {400, R"({"Error":"Refresh Token expired","ErrorCode":"invalid_request"})", false, 118},
        {400, R"({"Error":"Invalid Refresh Token","ErrorCode":"invalid_request"})", true, 117},
        {400, R"({"Error":"Something","ErrorCode":"invalid_request"})", false, 121},
        {400, R"({"Error":"Refresh Token expired","ErrorCode":"other"})", false, 129},
        {400, R"({"ErrorCode":"invalid_request"})", false, 129},
        {400, std::nullopt, false, 129},
        {400, "[1,2]", false, 129},
        {401, R"({"code":109})", false, 119},
        {500, R"({"code":109.0})", false, 119},
        {401, R"({"code":102})", false, 120},
        {401, R"({"code":7})", false, 130},
        {401, R"({"code":"109"})", false, 130},  // not a number: no "code" at all
        {401, R"({"code":"109","fault":{"detail":{"errorcode":"invalid_client"}}})", false, 122},
        {401, faultWith("invalid_request"), false, 121},
        {401, faultWith("invalid_client"), false, 122},
        {500, faultWith("keymanagement.service.authorization_code_expired"), false, 123},
        {401, faultWith("oauth.v2.InvalidAccessToken"), false, 124},
        {401, faultWith("keymanagement.service.invalid_access_token"), false, 125},
        {401, faultWith("keymanagement.service.access_token_expired"), false, 126},
        {401, faultWith("policies.ratelimit.QuotaViolation"), false, 127},
        {401, faultWith("something.else"), false, 130},
        {401, R"({"fault":{"detail":"x"}})", false, 130},
        {401, R"({"fault":1})", false, 130},
        {401, "not json", false, 130},
        {500, std::nullopt, false, 130},
        {405, R"({"code":109})", false, 116},
        {404, std::nullopt, false, 130},
        {403, R"({"code":109})", true, 130},
    };
    for (const Case& c : cases) {
        // Names the row in any failure message, so a mismatch inside the shared loop shows which
        // status and body caused it.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.value_or("(none)") +
                     (c.authenticating ? " authenticating" : ""));
        auto error = KXPortalErrorParser::parsePortalResponse(c.body, c.status, c.authenticating);
        // Every row expects an error, even the unrecognised ones (130), and the ASSERT stops the
        // test before the dereferences below can touch a null result.
        ASSERT_TRUE(error);
        EXPECT_EQ(KXErrorDomain, error->domain());
        EXPECT_EQ(c.code, error->code());
        // No row gets userInfo, so the domain and code carry the whole result.
        EXPECT_TRUE(error->userInfo().empty());
    }
}

}  // namespace
