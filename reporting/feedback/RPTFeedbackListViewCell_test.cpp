/*
 * Checks the list cell: row heights against worked text and thumbnail counts, thumbnail placement
 * for own and other messages, the title and colour of unsent messages, which attachments get
 * buttons and what a tap reports, and the classic background strip. Each test builds its messages
 * with the helper below and lays a cell out in the test window through cellFor. env_ sets up the
 * reporting environment before each test and tears it down after.
 */
#include "reporting/feedback/RPTFeedbackListViewCell.h"

#include <gtest/gtest.h>

#include "testing/reporting/RPTTestSupport.h"
#include "testing/ui/UiTestSupport.h"

namespace {

// Records each attachment the cell reports, in order, so a test can compare against it.
class RecordingCellDelegate : public RPTFeedbackListViewCellDelegate {
public:
    void listCellDidSelectAttachment(RPTFeedbackListViewCell&,
                                     std::shared_ptr<RPTFeedbackMessageAttachment> a) override {
        selected.push_back(std::move(a));
    }
    std::vector<std::shared_ptr<RPTFeedbackMessageAttachment>> selected;
};

class RPTFeedbackListViewCellTest : public ui::testing::UiTest {
protected:
    void SetUp() override { env_.setUp(); }
    void TearDown() override { env_.tearDown(); }

    // Dates each message now, so its title shows today's time. Each image is a three-byte PNG
    // attachment with data, so it has a local file and gets a thumbnail.
    std::shared_ptr<RPTFeedbackMessage> message(
        const std::string& text, std::size_t images,
        RPTFeedbackMessageStatus status = RPTFeedbackMessageStatusReceived) {
        auto m = std::make_shared<RPTFeedbackMessage>();
        m->setText(text);
        m->setStatus(status);
        m->setDate(pf::Date::now());
        for (std::size_t i = 0; i < images; ++i) {
            m->addAttachmentsObject(
                RPTFeedbackMessageAttachment::attachmentWithData({1, 2, 3}, "image/png"));
        }
        return m;
    }
    // The frame height comes from the static row height, and style 1 selects the flat look.
    // Attachments come from the message's previewable list, as the controller does it.
    std::shared_ptr<RPTFeedbackListViewCell> cellFor(std::shared_ptr<RPTFeedbackMessage> m,
                                                     double width) {
        auto cell = std::make_shared<RPTFeedbackListViewCell>(ui::TableViewCellStyle::Default,
                                                              "MessageCell");
        cell->setFrame(
            ui::Rect(0, 0, width, RPTFeedbackListViewCell::heightForRowWithMessage(*m, width)));
        cell->setStyle(1);
        cell->setMessage(m);
        cell->setAttachments(m->previewableAttachments());
        window_->addSubview(cell);
        cell->layoutIfNeeded();
        cell->layoutSubviews();
        return cell;
    }

    rpttest::ReportingEnvironment env_;
};

TEST_F(RPTFeedbackListViewCellTest, RowHeightsFollowTextAndThumbnailRows) {
    struct Case {
        std::string text;
        std::size_t attachments;
        double width;
        double height;
    };
    // The text "hello" is one line of 18.75 points in the 15-point test font.
    const Case cases[] = {
        {"", 0, 320, 38},
        {"hello", 0, 320, 57},
        {"hello", 5, 320, 57 + 53},   // five columns: one row
        {"hello", 6, 320, 57 + 106},  // a sixth starts a second row
        {"", 2, 40, 38 + 106},        // narrower than a column: still one column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.attachments) + " @" + std::to_string(c.width));
        auto m = message(c.text, c.attachments);
        EXPECT_EQ(c.height, RPTFeedbackListViewCell::heightForRowWithMessage(*m, c.width));
    }
    // Empty text measures zero height, so only the fixed 38 points remain.
    EXPECT_EQ(38, RPTFeedbackListViewCell::heightForTextInRowWithMessage(*message("", 0), 320));
}

TEST_F(RPTFeedbackListViewCellTest, OwnThumbnailsFillFromTheRight) {
    for (const bool own : {true, false}) {
        auto m = message("hi", 2);
        m->setUserMessage(own);
        auto cell = cellFor(m, 320);
        ASSERT_EQ(2u, cell->attachmentViews().size());
        // At width 320, an own message's first thumbnail sits at 320 - 10 - 45 = 265 and the next
        // 55 points to its left; other messages start at 10 and then 65.
        EXPECT_EQ(own ? 265 : 10, cell->attachmentViews()[0]->frame().minX());
        EXPECT_EQ(own ? 210 : 65, cell->attachmentViews()[1]->frame().minX());
        EXPECT_EQ(45, cell->attachmentViews()[0]->frame().width());
        EXPECT_EQ(own ? ui::TextAlignment::Right : ui::TextAlignment::Left,
                  cell->labelText()->textAlignment());
    }
}

TEST_F(RPTFeedbackListViewCellTest, PendingMessagesShowTheirStateInGrey) {
    for (auto status : {RPTFeedbackMessageStatusPending, RPTFeedbackMessageStatusSendInProgress}) {
        auto cell = cellFor(message("waiting", 0, status), 320);
        EXPECT_EQ("Pending", cell->labelTitle()->text());
        EXPECT_EQ(ui::Color::colorWithWhite(75.0 / 255, 1), cell->labelText()->textColor());
    }
    auto sent = cellFor(message("sent", 0, RPTFeedbackMessageStatusDelivered), 320);
    EXPECT_NE("Pending", sent->labelTitle()->text());
    // The message is dated now, so the title uses the time formatter and can't be empty.
    EXPECT_FALSE(sent->labelTitle()->text().empty());  // today: the time only
    EXPECT_EQ(ui::Color::colorWithWhite(25.0 / 255, 1), sent->labelText()->textColor());
}

// The empty attachment has no file and no URL, so it gets no button. The remote one has only a
// source URL, so it gets button 0 with a spinner. Pressing button 0 still reports the first
// previewable attachment, the empty one.
TEST_F(RPTFeedbackListViewCellTest, ButtonsSkipAttachmentsWithNothingToShowAndMapByIndex) {
    auto m = message("x", 0);
    auto empty = std::make_shared<RPTFeedbackMessageAttachment>();
    empty->setContentType("image/png");
    auto remote = std::make_shared<RPTFeedbackMessageAttachment>();
    remote->setContentType("image/png");
    remote->setSourceURL("https://h/a.png");
    m->addAttachmentsObject(empty);
    m->addAttachmentsObject(remote);
    auto cell = cellFor(m, 320);
    auto delegate = std::make_shared<RecordingCellDelegate>();
    cell->setDelegate(delegate);
    ASSERT_EQ(1u, cell->attachmentViews().size());
    EXPECT_TRUE(cell->attachmentViews()[0]->indicatorVisible());  // still downloading
    cell->imageButtonPressed(*cell->attachmentViews()[0]);
    ASSERT_EQ(1u, delegate->selected.size());
    EXPECT_EQ(empty, delegate->selected[0]);  // the button's index in the previewable list
}

TEST_F(RPTFeedbackListViewCellTest, FlatLookDropsTheClassicStrip) {
    auto m = message("x", 0);
    // cellFor uses the flat look, but the first layout already created the strip.
    auto cell = cellFor(m, 320);
    cell->setStyle(0);
    cell->layoutSubviews();
    ASSERT_TRUE(cell->accessoryBackgroundView());
    // With style 0, the strip goes into the cell. The default backgroundStyle of 0 gives grey 245.
    EXPECT_EQ(cell.get(), cell->accessoryBackgroundView()->superview().get());
    EXPECT_EQ(ui::Color::colorWithWhite(245.0 / 255, 1), cell->cellBackgroundColor());
    cell->setStyle(1);
    cell->layoutSubviews();
    // Switching back to the flat look takes the strip out again and makes the background white.
    EXPECT_FALSE(cell->accessoryBackgroundView()->superview());
    EXPECT_EQ(ui::Color::whiteColor(), cell->cellBackgroundColor());
}

}  // namespace
