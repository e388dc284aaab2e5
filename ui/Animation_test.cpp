/*
 * Each test changes a view inside View::animateWithDuration, then calls advance(seconds) and
 * checks the model value, the layer's presented value and the completion results. Superseded and
 * empty blocks report completion only on a later advance, not during the animate call.
 */
#include "ui/Animation.h"

#include <gtest/gtest.h>

#include "testing/ui/UiTestSupport.h"

namespace ui {
namespace {

class AnimationTest : public testing::UiTest {};

TEST_F(AnimationTest, FadeSetsTheModelAtOnceAndInterpolatesThePresentation) {
    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    view->setAlpha(0);
    std::vector<bool> completions;
    View::animateWithDuration(
        0.2, [&] { view->setAlpha(1); }, [&](bool finished) { completions.push_back(finished); });
    EXPECT_EQ(view->alpha(), 1);
    EXPECT_EQ(view->layer().presentationOpacity(), 0);
    advance(0.1);
    // Half of 0.2 s on the default ease-in-out curve (options 0) presents exactly 0.5.
    EXPECT_DOUBLE_EQ(view->layer().presentationOpacity(), 0.5);
    EXPECT_TRUE(completions.empty());
    advance(0.1);
    EXPECT_EQ(view->layer().presentationOpacity(), 1);
    EXPECT_EQ(completions, std::vector<bool>{true});
    // A later, longer advance brings no second completion and leaves no animation on the layer.
    advance(1);
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_FALSE(view->layer().hasAnimations());
}

TEST_F(AnimationTest, ASupersededAnimationCompletesUnfinished) {
    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    std::vector<std::string> log;
    View::animateWithDuration(
        0.2, [&] { view->setAlpha(0); },
        [&](bool finished) { log.push_back(finished ? "fade-out done" : "fade-out cut"); });
    advance(0.1);
    View::animateWithDuration(
        0.2, [&] { view->setAlpha(1); },
        [&](bool finished) { log.push_back(finished ? "fade-in done" : "fade-in cut"); });
    // The new fade starts where the old one was presented.
    EXPECT_DOUBLE_EQ(view->layer().presentationOpacity(), 0.5);
    // The superseded fade-out reports NO on the next advance, even one of zero seconds.
    advance(0);
    EXPECT_EQ(log, std::vector<std::string>{"fade-out cut"});
    advance(0.1);
    // The new fade runs from 0.5 to 1 over 0.2 s, so halfway it presents 0.5 + 0.5 × 0.5 = 0.75.
    EXPECT_DOUBLE_EQ(view->layer().presentationOpacity(), 0.75);
    advance(0.1);
    EXPECT_EQ(log, (std::vector<std::string>{"fade-out cut", "fade-in done"}));
}

TEST_F(AnimationTest, FramesAnimateAndPlainChangesDoNot) {
    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    view->setFrame(Rect(100, 0, 10, 10));
    EXPECT_EQ(view->layer().presentationFrame(), Rect(100, 0, 10, 10));
    int done = 0;
    View::animateWithDuration(
        1.0, 0, AnimationOptionCurveLinear, [&] { view->setFrame(Rect(200, 0, 20, 10)); },
        [&](bool) { ++done; });
    advance(0.25);
    // Linear curve, a quarter of 1 s: x = 100 + 0.25 × 100 = 125, width = 10 + 0.25 × 10 = 12.5.
    EXPECT_EQ(view->layer().presentationFrame(), Rect(125, 0, 12.5, 10));
    EXPECT_EQ(view->frame(), Rect(200, 0, 20, 10));
    advance(1);
    EXPECT_EQ(done, 1);
    // A block that changes nothing still completes, finished.
    View::animateWithDuration(
        0.3, [] {}, [&](bool finished) { done += finished ? 10 : 100; });
    advance(0);
    // 1 from the frame block plus 10 for the empty block finishing.
    EXPECT_EQ(done, 11);
}

}  // namespace
}  // namespace ui
