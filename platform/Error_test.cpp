/*
 * Checks that Error takes its text from user info, falls back to the generic wording, and builds
 * description from the dictionary's rendering. It also checks that a subclass overrides
 * description through ErrorPtr.
 */
#include "platform/Error.h"

#include <gtest/gtest.h>

namespace pf {
namespace {

TEST(ErrorTest, LocalizedDescriptionComesFromUserInfo) {
    Error error("KXErrorDomain", 21, {{std::string(kLocalizedDescriptionKey), "No connection"}});
    EXPECT_EQ("KXErrorDomain", error.domain());
    EXPECT_EQ(21, error.code());
    EXPECT_EQ("No connection", error.localizedDescription());
}

TEST(ErrorTest, GenericTextWhenUserInfoHasNoText) {
    const Error cases[] = {
        Error("KXErrorDomain", 5),
        // A description that is no string does not count.
        Error("KXErrorDomain", 5, {{std::string(kLocalizedDescriptionKey), 42}}),
    };
    for (const Error& error : cases) {
        EXPECT_EQ("The operation couldn\u2019t be completed. (KXErrorDomain error 5.)",
                  error.localizedDescription());
    }
}

TEST(ErrorTest, DescriptionShowsDomainCodeTextAndUserInfo) {
    Error error("NSCocoaErrorDomain", -1,
                {{std::string(kLocalizedDescriptionKey), "Bad reply"}, {"line", 3}});
    // The text appears twice: quoted after the code, and again inside the dictionary rendering,
    // one key per line with a four-space indent and a trailing semicolon.
    EXPECT_EQ(
        "Error Domain=NSCocoaErrorDomain Code=-1 \"Bad reply\" UserInfo={\n"
        "    NSLocalizedDescription = \"Bad reply\";\n"
        "    line = 3;\n"
        "}",
        error.description());
}

class ParseError : public Error {
public:
    ParseError() : Error("KXErrorDomain", 3) {}
    std::string description() const override { return "parse error"; }
};

TEST(ErrorTest, SubclassesShareThePointerType) {
    ErrorPtr error = std::make_shared<const ParseError>();
    // Virtual dispatch through the const base pointer reaches the override, while code() still
    // comes from the base constructor.
    EXPECT_EQ("parse error", error->description());
    EXPECT_EQ(3, error->code());
}

}  // namespace
}  // namespace pf
