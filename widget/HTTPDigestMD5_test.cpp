/*
 * Drives the digest callback with fixed challenge values. The secret comes from a main bundle
 * built for the test, from the environment, or from the password argument.
 */
#include "widget/HTTPDigestMD5.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/Bundle.h"
#include "widget/VNTWidgetSettings.h"

namespace {

std::string answer(const char* password = nullptr) {
    char buffer[33];
    // The buffer is filled with 'x' and holds no zero byte, so the result depends on the callback
    // writing its own terminator. Its 33 bytes hold exactly 32 digits plus that terminator.
    std::memset(buffer, 'x', sizeof buffer);
    HTTPDigestMD5::digestFunctionPointer()("Rw4pXnE8cK2sV7qLm9TzHa3dGf6YbJ1u", password,
                                           "portal@kx", "POST", "/oauth2/token", "n0nce", buffer,
                                           sizeof buffer);
    return std::string(buffer);
}

class HTTPDigestMD5Test : public ::testing::Test {
protected:
    // Clears the environment override and the main bundle after each test, so neither leaks into
    // the next.
    ~HTTPDigestMD5Test() override {
        unsetenv(VNTWidgetSettings::kPortalClientSecretEnvironment);
        pf::Bundle::setMainBundle(nullptr);
    }
};

// Expected values made with md5sum: HA1 over "id:portal@kx:s3cret", HA2 over
// "POST:/oauth2/token", then "HA1:n0nce:HA2".
constexpr const char* kExpected = "b33ef53d496e27b637e374d1e135cfae";

TEST_F(HTTPDigestMD5Test, AnswersRfc2617WithTheSecretOfTheSetting) {
    pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
        "/nonexistent/Widget.appex",
        pf::Value::makeDictionary({{VNTWidgetSettings::kPortalClientSecretKey, "s3cret"}})));
    EXPECT_EQ(answer(), kExpected);
    // The environment overrides the bundle.
    setenv(VNTWidgetSettings::kPortalClientSecretEnvironment, "other", 1);
    // Only a change is asserted here; the next line confirms the override still yields a full
    // 32-digit answer.
    EXPECT_NE(answer(), kExpected);
    EXPECT_EQ(answer().size(), 32u);
}

TEST_F(HTTPDigestMD5Test, WithoutASecretTheAnswerIsEmpty) {
    pf::Bundle::setMainBundle(
        std::make_shared<pf::Bundle>("/nonexistent/Widget.appex", pf::Value::makeDictionary({})));
    // The bundle's dictionary has no secret and no password is passed, so the callback returns
    // before hashing.
    EXPECT_EQ(answer(), "");
    EXPECT_EQ(answer("s3cret"), kExpected);  // a password given by the caller counts
}

}  // namespace
