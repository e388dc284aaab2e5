/*
 * Exercises the arbitration through a test window and touch driver, with time moved by advance.
 * One group covers a collection view whose own tap recognizers must wait for a double tap, with a
 * long press beside it; the checks pin when a deferred tap selects and when a press begins.
 * Another group covers plain views with competing taps, a pan, a pinch and a button inside a
 * tapped container.
 */
#include "ui/GestureRecognizer.h"

#include <gtest/gtest.h>

#include "testing/ui/UiTestSupport.h"
#include "ui/Button.h"
#include "ui/CollectionView.h"
#include "ui/LongPressGestureRecognizer.h"
#include "ui/PanGestureRecognizer.h"
#include "ui/PinchGestureRecognizer.h"
#include "ui/TapGestureRecognizer.h"

namespace ui {
namespace {

using State = GestureRecognizerState;

// Counts the action calls and keeps, in order, the state each call saw.
struct Counter {
    int fired = 0;
    std::vector<State> states;
    GestureRecognizer::Action action() {
        return [this](GestureRecognizer& r) {
            ++fired;
            states.push_back(r.state());
        };
    }
};

// Four items in every section, with each selection recorded in order.
class Cells : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    long collectionViewNumberOfItemsInSection(CollectionView&, long) override { return 4; }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(
        CollectionView& cv, const IndexPath& ip) override {
        return cv.dequeueReusableCellWithReuseIdentifier("Cell", ip);
    }
    void collectionViewDidSelectItemAtIndexPath(CollectionView&, const IndexPath& ip) override {
        selected.push_back(ip);
    }
    std::vector<IndexPath> selected;
};

// A collection view whose selection waits for a double tap, with a long press beside it, as
// the widget sets them up.
class GridGestures : public testing::UiTest {
protected:
    // Every tap recognizer the grid already carries is made to require doubleTap_'s failure. This
    // is done before doubleTap_ is added to the grid, so doubleTap_ is not made to wait for
    // itself. first_ is the centre of the first cell.
    GridGestures() {
        auto layout = std::make_shared<CollectionViewFlowLayout>();
        layout->setItemSize({100, 100});
        grid_ = std::make_shared<CollectionView>(Rect(0, 0, 320, 480), layout);
        grid_->registerCellBuilder("Cell", [] { return std::make_shared<CollectionViewCell>(); });
        cells_ = std::make_shared<Cells>();
        grid_->setDataSource(cells_);
        grid_->setDelegate(cells_);
        window_->addSubview(grid_);
        doubleTap_ = std::make_shared<TapGestureRecognizer>(doubles_.action());
        for (const auto& r : grid_->gestureRecognizers()) {
            if (std::dynamic_pointer_cast<TapGestureRecognizer>(r))
                r->requireGestureRecognizerToFail(doubleTap_);
        }
        doubleTap_->setNumberOfTapsRequired(2);
        grid_->addGestureRecognizer(doubleTap_);
        press_ = std::make_shared<LongPressGestureRecognizer>(presses_.action());
        grid_->addGestureRecognizer(press_);
        window_->layoutIfNeeded();
        first_ = driver_->centerOf(*grid_->cellForItemAtIndexPath({0, 0}));
    }

    std::shared_ptr<CollectionView> grid_;
    std::shared_ptr<Cells> cells_;
    std::shared_ptr<TapGestureRecognizer> doubleTap_;
    std::shared_ptr<LongPressGestureRecognizer> press_;
    Counter doubles_, presses_;
    Point first_;
};

// The single tap selects only after the double tap stops waiting for a second tap, which these
// checks place between 0.29 s and 0.31 s. The long wait afterwards shows it selects only once.
TEST_F(GridGestures, SingleTapSelectsOnlyOnceTheDoubleTapHasFailed) {
    driver_->tap(first_);
    advance(0.29);
    EXPECT_TRUE(cells_->selected.empty());
    advance(0.02);
    ASSERT_EQ(cells_->selected.size(), 1u);
    EXPECT_EQ(cells_->selected[0], (IndexPath{0, 0}));
    EXPECT_EQ(doubles_.fired, 0);
    EXPECT_EQ(presses_.fired, 0);
    advance(5);
    EXPECT_EQ(cells_->selected.size(), 1u);
}

// The double tap reports Recognized once and fails the grid's waiting tap, so nothing is selected.
// The later single tap shows that every recognizer was reset.
TEST_F(GridGestures, DoubleTapNeverSelects) {
    driver_->doubleTap(first_);
    EXPECT_EQ(doubles_.fired, 1);
    EXPECT_EQ(doubles_.states, std::vector<State>{State::Recognized});
    advance(2);
    EXPECT_TRUE(cells_->selected.empty());
    // The recognizers are ready for the next gesture.
    driver_->tap(first_);
    advance(0.31);
    EXPECT_EQ(cells_->selected.size(), 1u);
}

// The press begins between 0.49 s and 0.51 s of holding, reports Began only once while held, and
// reports Ended on lift. Neither tap fires.
TEST_F(GridGestures, LongPressBeginsOnceAndTapsNothing) {
    driver_->touchDown(first_);
    advance(0.49);
    EXPECT_EQ(presses_.fired, 0);
    advance(0.02);
    EXPECT_EQ(presses_.states, std::vector<State>{State::Began});
    advance(1);
    driver_->touchUp();
    EXPECT_EQ(presses_.states, (std::vector<State>{State::Began, State::Ended}));
    advance(1);
    EXPECT_TRUE(cells_->selected.empty());
    EXPECT_EQ(doubles_.fired, 0);
}

// A move of 11 points before lifting keeps the tap from selecting, while 9 points still selects,
// so the allowed movement lies between the two.
TEST_F(GridGestures, MovingPastTheSlopTapsNothing) {
    driver_->touchDown(first_);
    advance(0.05);
    driver_->touchMove({first_.x + 11, first_.y});
    driver_->touchUp();
    advance(1);
    EXPECT_TRUE(cells_->selected.empty());
    EXPECT_EQ(presses_.fired, 0);

    // Within the slop it is still a tap.
    driver_->touchDown(first_);
    driver_->touchMove({first_.x + 9, first_.y});
    driver_->touchUp();
    advance(0.31);
    EXPECT_EQ(cells_->selected.size(), 1u);
}

// Taps 0.31 s apart are two single taps, because the double tap has failed before the second tap
// begins.
TEST_F(GridGestures, SecondTapAfterTheIntervalIsASecondSingleTap) {
    driver_->tap(first_);
    advance(0.31);
    driver_->tap(first_);
    advance(0.31);
    EXPECT_EQ(cells_->selected.size(), 2u);
    EXPECT_EQ(doubles_.fired, 0);
}

// Neither a non-interactive grid nor a hidden one lets any of its recognizers fire.
TEST_F(GridGestures, HiddenOrNonInteractiveViewsGetNoTouches) {
    grid_->setUserInteractionEnabled(false);
    driver_->doubleTap(first_);
    driver_->longPress(first_);
    advance(1);
    grid_->setUserInteractionEnabled(true);
    grid_->setHidden(true);
    driver_->doubleTap(first_);
    driver_->tap(first_);
    advance(1);
    EXPECT_EQ(doubles_.fired, 0);
    EXPECT_EQ(presses_.fired, 0);
    EXPECT_TRUE(cells_->selected.empty());
}

// Allows every pair for whichever recognizer takes it as its delegate.
class Both : public GestureRecognizerDelegate {
public:
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        GestureRecognizer&, GestureRecognizer&) override {
        return true;
    }
};

class Gestures : public testing::UiTest {};

// Two equal taps on one view give exactly one winner. Once tapB's delegate allows both, the next
// tap fires both; with the counts checked, tapA won the first time.
TEST_F(Gestures, OneRecognizerWinsUnlessTheDelegateLetsBoth) {
    auto view = std::make_shared<View>(Rect(0, 0, 200, 200));
    window_->addSubview(view);
    Counter a, b;
    auto tapA = std::make_shared<TapGestureRecognizer>(a.action());
    auto tapB = std::make_shared<TapGestureRecognizer>(b.action());
    view->addGestureRecognizer(tapA);
    view->addGestureRecognizer(tapB);
    driver_->tap(Point{50, 50});
    EXPECT_EQ(a.fired + b.fired, 1);

    auto both = std::make_shared<Both>();
    tapB->setDelegate(both);
    driver_->tap(Point{50, 50});
    EXPECT_EQ(a.fired, 2);
    EXPECT_EQ(b.fired, 1);
}

// Dragging from (100, 100) to (160, 120) reports a translation of (60, 20). The pan is removed
// before the pinch so the two do not compete. The pinch ends with scale 2 and is Possible again
// once its touches are up.
TEST_F(Gestures, PanReportsTranslationAndPinchItsScale) {
    auto view = std::make_shared<View>(Rect(0, 0, 300, 300));
    window_->addSubview(view);
    Point last;
    Counter pans;
    auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& r) {
        pans.action()(r);
        last = static_cast<PanGestureRecognizer&>(r).translationInView(view.get());
    });
    view->addGestureRecognizer(pan);
    driver_->drag({100, 100}, {160, 120});
    EXPECT_EQ(pans.states.front(), State::Began);
    EXPECT_EQ(pans.states.back(), State::Ended);
    EXPECT_EQ(last, (Point{60, 20}));
    view->removeGestureRecognizer(pan.get());

    double scale = 0;
    Counter pinches;
    auto pinch = std::make_shared<PinchGestureRecognizer>([&](GestureRecognizer& r) {
        pinches.action()(r);
        scale = static_cast<PinchGestureRecognizer&>(r).scale();
    });
    view->addGestureRecognizer(pinch);
    driver_->pinch({150, 150}, 50, 100);
    EXPECT_EQ(pinches.states.back(), State::Ended);
    EXPECT_DOUBLE_EQ(scale, 2.0);
    EXPECT_EQ(pinch->state(), State::Possible);
}

// The button refuses its superview's tap recognizer, because mayBegin asks each view under the
// touch, so only the button's action runs. A tap outside the button reaches the container's
// recognizer.
TEST_F(Gestures, ButtonsKeepTheirTapsFromTheirSuperviewsTapRecognizer) {
    auto container = std::make_shared<View>(Rect(0, 0, 300, 300));
    window_->addSubview(container);
    Counter taps;
    container->addGestureRecognizer(std::make_shared<TapGestureRecognizer>(taps.action()));
    auto button = Button::buttonWithType(ButtonType::System);
    button->setFrame(Rect(10, 10, 100, 40));
    int pressed = 0;
    button->addTarget([&](Control&) { ++pressed; }, ControlEventTouchUpInside);
    container->addSubview(button);
    driver_->tap(*button);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(taps.fired, 0);
    driver_->tap(Point{200, 200});
    EXPECT_EQ(taps.fired, 1);
    EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace ui
