/*
 * Tests that each parse-error factory fills only the fields it names, and that resource IDs are
 * gathered only from parse sub-errors that carry one.
 */
#include "sdk/model/KXParseError.h"

#include <gtest/gtest.h>

namespace {

// One domain shared by every error built here.
const std::string kDomain(KXErrorDomain);

TEST(KXParseErrorTest, FactoriesSetWhatTheyName) {
    auto both =
        KXParseError::errorWithDomainCodeResourceIDParseValueUserInfo(kDomain, 1, "4", "{}", {});
    EXPECT_EQ(both->resourceID(), "4");
    EXPECT_EQ(both->parseValue(), "{}");
    EXPECT_EQ(both->code(), 1);
    auto value = KXParseError::errorWithDomainCodeParseValueUserInfo(kDomain, 1, "v");
    EXPECT_FALSE(value->resourceID());
    EXPECT_EQ(value->parseValue(), "v");
    auto id = KXParseError::errorWithDomainCodeResourceIDUserInfo(kDomain, 1, "9");
    EXPECT_EQ(id->resourceID(), "9");
    EXPECT_FALSE(id->parseValue());
    // An empty sub-error list gives an error with no identifier and no value.
    auto none = KXParseError::errorWithDomainCodeSubErrorsUserInfo(kDomain, 1, {});
    EXPECT_TRUE(none->getSubErrors().empty());
    EXPECT_FALSE(none->resourceID());
    EXPECT_FALSE(none->parseValue());
}

TEST(KXParseErrorTest, ResourceIdsOfParseSubErrorsOnly) {
    auto aggregate = KXParseError::errorWithDomain(kDomain, 1);
    EXPECT_TRUE(aggregate->getSubErrors().empty());
    aggregate->addError(KXParseError::errorWithDomainCodeResourceIDUserInfo(kDomain, 1, "3"));
    // A plain KXError has no resource ID to give, so it is passed over, yet it still counts among
    // the four sub-errors.
    aggregate->addError(KXError::withCode(KXErrorCode::ParseError, "plain"));
    aggregate->addError(KXParseError::errorWithDomain(kDomain, 1));  // no identifier
    aggregate->addError(KXParseError::errorWithDomainCodeResourceIDUserInfo(kDomain, 1, "7"));
    EXPECT_EQ(aggregate->getResourceIDsOfSubErrors(), (std::vector<std::string>{"3", "7"}));
    EXPECT_EQ(aggregate->getSubErrors().size(), 4u);
}

}  // namespace
