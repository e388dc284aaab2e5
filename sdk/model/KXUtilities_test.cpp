/*
 * Tests KXUtilities through its public static calls: boxing round trips, the gamut triangle of
 * each model id, the inside test and segment geometry, both colour conversions and the installable
 * model-table source. The cases share the model-id constants and distanceToBorder, which checks
 * results that the conversions move onto a gamut edge, where single-precision rounding can leave
 * them just off the line. The model-table test installs a process-wide source and resets it to an
 * empty one before it returns.
 */
#include "sdk/model/KXUtilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

const std::optional<std::string> kNoModel;
const std::optional<std::string> kFirstList = std::string("CVG101");
const std::optional<std::string> kSecondList = std::string("CVC201");
const std::optional<std::string> kThirdList = std::string("CVG310");
// ColorPointsByModel expects this id to give exactly the same triangle as kSecondList.
const std::optional<std::string> kAlias = std::string("CVC211");

// Returns the smallest distance from point to the three edges, clamping onto each segment in turn;
// it starts at 1, so a point farther than 1 from every edge reports 1.
float distanceToBorder(KXPoint point, const KXColorPoints& corners) {
    float nearest = 1.0f;
    // (i + 1) % 3 pairs corners 0-1, 1-2 and 2-0, so the closing edge from blue back to red is
    // included.
    for (int i = 0; i < 3; ++i) {
        const KXPoint edge =
            KXUtilities::getClosestPointToPoints(corners[i], corners[(i + 1) % 3], point);
        nearest = std::min(nearest, KXUtilities::getDistanceBetweenTwoPoints(point, edge));
    }
    return nearest;
}

TEST(KXUtilitiesTest, BoxesPointsAndRects) {
    const KXPoint point{0.25, -3.5};
    EXPECT_EQ(point, KXUtilities::getPointFromValue(KXUtilities::getValueFromPoint(point)));
    const KXRect rect{{1, 2}, {30.5, 40}};
    EXPECT_EQ(rect, KXUtilities::getRectFromValue(KXUtilities::getValueFromRect(rect)));
    // A text value and the null value are both not dictionaries, so each unboxes to all zeros.
    EXPECT_EQ(KXPoint{}, KXUtilities::getPointFromValue(pf::Value("not a point")));
    EXPECT_EQ(KXRect{}, KXUtilities::getRectFromValue(pf::Value()));
}

TEST(KXUtilitiesTest, ColorPointsByModel) {
    struct Case {
        const std::optional<std::string>& model;
        KXPoint red, green, blue;
    };
    const Case cases[] = {
        {kNoModel, {1, 0}, {0, 1}, {0, 0}},
        {std::optional<std::string>("unknown"), {1, 0}, {0, 1}, {0, 0}},
        {kFirstList, {0.6915, 0.3083}, {0.17, 0.7}, {0.1532, 0.04755}},
        {kSecondList, {0.674, 0.322}, {0.408, 0.517}, {0.168, 0.041}},
        {kAlias, {0.674, 0.322}, {0.408, 0.517}, {0.168, 0.041}},
        {kThirdList, {0.703, 0.296}, {0.214, 0.709}, {0.139, 0.081}},
    };
    for (const Case& c : cases) {
        // Labels any failure below with the model id, or "(none)" for the absent one.
        SCOPED_TRACE(c.model.value_or("(none)"));
        const KXColorPoints points = KXUtilities::colorPointsForModel(c.model);
        // Corners are compared exactly, so each expected literal must match the model table digit
        // for digit.
        EXPECT_EQ(c.red, points[0]);
        EXPECT_EQ(c.green, points[1]);
        EXPECT_EQ(c.blue, points[2]);
    }
}

TEST(KXUtilitiesTest, InsideTestIncludesCornersAndBorder) {
    for (const auto* model : {&kNoModel, &kFirstList, &kSecondList, &kThirdList}) {
        const KXColorPoints points = KXUtilities::colorPointsForModel(*model);
        // Every corner must count as inside, because the border counts.
        for (const KXPoint& corner : points) {
            EXPECT_TRUE(KXUtilities::checkPointInLampsReach(corner, points));
        }
    }
    const KXColorPoints third = KXUtilities::colorPointsForModel(kThirdList);
    // x = 0.8 lies to the right of this model's red corner at x = 0.703, so the point is outside.
    EXPECT_FALSE(KXUtilities::checkPointInLampsReach({0.8, 0.3}, third));
    EXPECT_TRUE(KXUtilities::checkPointInLampsReach({0.35, 0.35}, third));
    const KXColorPoints unit = KXUtilities::colorPointsForModel(kNoModel);
    // The default triangle's edge from (1, 0) to (0, 1) is the line x + y = 1, and 0.5 + 0.5 = 1.
    EXPECT_TRUE(KXUtilities::checkPointInLampsReach({0.5, 0.5}, unit));  // on the border
}

TEST(KXUtilitiesTest, GeometryHelpers) {
    // (1, 0) x (0, 1) = 1 * 1 - 0 * 0 = 1.
    EXPECT_FLOAT_EQ(1.0f, KXUtilities::crossProduct({1, 0}, {0, 1}));
    EXPECT_EQ((KXPoint{0.5, 0}), KXUtilities::getClosestPointToPoints({0, 0}, {1, 0}, {0.5, 3}));
    // The projection of (-2, 1) falls before a, so it clamps to a.
    EXPECT_EQ((KXPoint{0, 0}), KXUtilities::getClosestPointToPoints({0, 0}, {1, 0}, {-2, 1}));
    EXPECT_EQ((KXPoint{1, 0}), KXUtilities::getClosestPointToPoints({0, 0}, {1, 0}, {5, 1}));
    // A segment whose ends coincide gives that end for any p.
    EXPECT_EQ((KXPoint{2, 2}), KXUtilities::getClosestPointToPoints({2, 2}, {2, 2}, {5, 1}));
    // The 3-4-5 right triangle.
    EXPECT_FLOAT_EQ(5.0f, KXUtilities::getDistanceBetweenTwoPoints({0, 0}, {3, 4}));
}

TEST(KXUtilitiesTest, ConvertsXYToRGB) {
    struct Case {
        const char* name;
        KXPoint xy;
        const std::optional<std::string>& model;
        double red, green, blue;
    };
    const Case cases[] = {
        // Blue is scaled to 1 before the transfer function, nothing after it.
        {"white point", {0.3127, 0.3290}, kNoModel, 0.962, 0.997, 1.0},
        {"y of 0 is black", {0.5, 0.0}, kNoModel, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KXColor colour = KXUtilities::colorFromXY(c.xy, c.model);
        // colorFromXY always returns four components, the last being alpha.
        ASSERT_EQ(4u, colour.components.size());
        EXPECT_NEAR(c.red, colour.components[0], 0.0015);
        EXPECT_NEAR(c.green, colour.components[1], 0.0015);
        EXPECT_NEAR(c.blue, colour.components[2], 0.0015);
        EXPECT_EQ(1.0, colour.components[3]);
    }
    // Outside points with the same nearest edge point give the same colour.
    const KXColorPoints third = KXUtilities::colorPointsForModel(kThirdList);
    EXPECT_FALSE(KXUtilities::checkPointInLampsReach({0.8, 0.3}, third));
    // Projects onto the edge from red to green; the equality below holds when this is the edge
    // nearest to (0.8, 0.3).
    const KXPoint onEdge = KXUtilities::getClosestPointToPoints(third[0], third[1], {0.8, 0.3});
    EXPECT_EQ(KXUtilities::colorFromXY({0.8, 0.3}, kThirdList),
              KXUtilities::colorFromXY(onEdge, kThirdList));
}

TEST(KXUtilitiesTest, ConvertsRGBToXY) {
    // Black gives (0, 0): a corner of the default triangle, moved onto an edge otherwise.
    EXPECT_EQ((KXPoint{0, 0}), KXUtilities::calculateXY(KXColor::rgb(0, 0, 0), kNoModel));
    const KXColorPoints second = KXUtilities::colorPointsForModel(kSecondList);
    const KXPoint black = KXUtilities::calculateXY(KXColor::rgb(0, 0, 0), kSecondList);
    // On the triangle's border (within single-precision rounding), not at (0, 0).
    EXPECT_LT(distanceToBorder(black, second), 1e-6f);
    EXPECT_NE((KXPoint{0, 0}), black);

    // A two-component grey reads as red = green = blue.
    EXPECT_EQ(KXUtilities::calculateXY(KXColor::rgb(0.4, 0.4, 0.4), kNoModel),
              KXUtilities::calculateXY(KXColor::grey(0.4), kNoModel));
    // Any other component count reads as white.
    EXPECT_EQ(KXUtilities::calculateXY(KXColor::rgb(1, 1, 1), kNoModel),
              KXUtilities::calculateXY(KXColor{{0.1, 0.2, 0.3}}, kNoModel));

    const KXPoint white = KXUtilities::calculateXY(KXColor::rgb(1, 1, 1), kNoModel);
    EXPECT_NEAR(0.3227, white.x, 0.001);
    EXPECT_NEAR(0.3290, white.y, 0.001);
    // The result is inside the model's gamut.
    const KXPoint red = KXUtilities::calculateXY(KXColor::rgb(1, 0, 0), kThirdList);
    const KXColorPoints third = KXUtilities::colorPointsForModel(kThirdList);
    EXPECT_TRUE(KXUtilities::checkPointInLampsReach(red, third) ||
                distanceToBorder(red, third) < 1e-6f);
}

TEST(KXUtilitiesTest, ModelTablesComeFromTheInstalledSource) {
    // An empty source holds two empty functions, and both getters then answer nothing.
    KXUtilities::setKnowledgeBaseSource({});
    EXPECT_FALSE(KXUtilities::getSwitchKnowledgeBase());
    EXPECT_FALSE(KXUtilities::getFactoryLuminaireKnowledgeBase());
    KXUtilities::setKnowledgeBaseSource(
        {.switches =
             [] {
                 // The switch table's one entry has a null info pointer; only its key is checked.
                 return std::optional<KXUtilities::SwitchKnowledgeBase>(
                     KXUtilities::SwitchKnowledgeBase{{"CVT001", nullptr}});
             },
         .luminaires = [] { return std::optional<KXUtilities::LuminaireKnowledgeBase>(); }});
    ASSERT_TRUE(KXUtilities::getSwitchKnowledgeBase());
    EXPECT_EQ(KXUtilities::getSwitchKnowledgeBase()->count("CVT001"), 1u);
    EXPECT_FALSE(KXUtilities::getFactoryLuminaireKnowledgeBase());
    // Resets to the empty source so later tests do not see these lambdas.
    KXUtilities::setKnowledgeBaseSource({});
}

}  // namespace
