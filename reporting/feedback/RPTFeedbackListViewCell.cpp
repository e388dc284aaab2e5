/*
 * Builds and lays out one message row. The constructor makes the title label, the multi-line text
 * label with link detection, and two relative date formatters. The static height functions compute
 * the row height from the measured text plus whole rows of thumbnails, and the list controller
 * uses them for its heights. setAttachments rebuilds the thumbnail buttons, and layoutSubviews
 * positions everything again on each pass from message_, style_ and those buttons. A thumbnail tap
 * goes through imageButtonPressed to the delegate, so setMessage and setAttachments must both run
 * before layout.
 */
#include "reporting/feedback/RPTFeedbackListViewCell.h"

#include <algorithm>
#include <cmath>

#include "platform/TimeZone.h"
#include "reporting/base/RPTHelper.h"
#include "ui/ImageView.h"

namespace {

// Takes a 0 to 255 grey level and returns an opaque colour; for example grey(245) gives a white
// component of about 0.961.
ui::Color grey(double value) { return ui::Color::colorWithWhite(value / 255.0, 1); }

// Both the pending and the in-progress states count as not yet sent, and both show the "Pending"
// title in the lighter grey.
bool notYetSent(const RPTFeedbackMessage& message) {
    return message.status() == RPTFeedbackMessageStatusPending ||
           message.status() == RPTFeedbackMessageStatusSendInProgress;
}

}  // namespace

// Both formatters allow relative dates: the date one uses a medium date and no time, the time one
// a short time and no date, and layoutSubviews chooses between them.
RPTFeedbackListViewCell::RPTFeedbackListViewCell(ui::TableViewCellStyle style,
                                                 std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)),
      dateFormatter_({.dateStyle = pf::DateFormatterStyle::Medium,
                      .timeStyle = pf::DateFormatterStyle::None,
                      .doesRelativeDateFormatting = true}),
      timeFormatter_({.dateStyle = pf::DateFormatterStyle::None,
                      .timeStyle = pf::DateFormatterStyle::Short,
                      .doesRelativeDateFormatting = true}),
      labelTitle_(std::make_shared<ui::Label>()) {
    labelTitle_->setFont(ui::Font::systemFontOfSize(12));
    labelText_ = std::make_shared<RPTAttributedLabel>();
    labelText_->setFont(ui::Font::systemFontOfSize(15));
    labelText_->setNumberOfLines(0);
    labelText_->setTextAlignment(ui::TextAlignment::Left);
    // Detects links in the message text, so the label's delegate receives taps on them.
    labelText_->setDataDetectorTypes(RPTAttributedLabel::kDetectAll);
}

// Each column is 55 points wide, a 45-point thumbnail plus a 10-point gap. For example, 320 / 55 =
// 5.8 gives 5 columns, and a width of 40 gives 0, which is raised to 1.
int RPTFeedbackListViewCell::columnsForWidth(double width) {
    return std::max(1, static_cast<int>(std::floor(static_cast<float>(width) / 55.0f)));
}

double RPTFeedbackListViewCell::heightForTextInRowWithMessage(const RPTFeedbackMessage& message,
                                                              double tableViewWidth) {
    // Measures the text 20 points narrower than the table, leaving a 10-point margin on each side,
    // with unbounded height; a message without text measures as an empty string.
    const ui::Size measured =
        ui::sizeOfText(message.text().value_or(""), ui::Font::systemFontOfSize(15),
                       {tableViewWidth - 20, ui::kUnbounded});
    // Adds 38 points to the measured height: the 25-point title band above the text, 5 points
    // below it and 8 points of padding. Empty text gives 38; one 18.75-point line gives
    // ceil(56.75) = 57.
    return std::ceil(measured.height + 8 + 25 + 5);
}

double RPTFeedbackListViewCell::heightForRowWithMessage(const RPTFeedbackMessage& message,
                                                        double tableViewWidth) {
    const auto attachments = message.previewableAttachments().size();
    const int columns = columnsForWidth(tableViewWidth);
    // Rounds up the number of thumbnail rows. For example, 6 attachments in 5 columns gives (6 +
    // 4) / 5 = 2 rows, and 0 attachments gives 0. The count comes from the message's previewable
    // list, not from the buttons setAttachments made.
    const auto rows =
        static_cast<double>((attachments + columns - 1) / static_cast<std::size_t>(columns));
    return std::ceil(heightForTextInRowWithMessage(message, tableViewWidth) + rows * 53);
}

void RPTFeedbackListViewCell::setAttachments(const RPTFeedbackMessage::Attachments& attachments) {
    // A reused cell removes the previous message's buttons first, so no stale thumbnails remain in
    // the view.
    for (const auto& view : attachmentViews_) view->removeFromSuperview();
    attachmentViews_.clear();
    // Needs the cell to be owned by a shared_ptr when this runs, because shared_from_this is
    // called here.
    std::weak_ptr<RPTFeedbackListViewCell> weak =
        std::static_pointer_cast<RPTFeedbackListViewCell>(shared_from_this());
    for (const auto& attachment : attachments) {
        const bool local = attachment->localURL().has_value();
        // An attachment with neither a local file nor a source URL gets no button, so button
        // positions can fall behind attachment positions; imageButtonPressed still maps a button
        // by its position in the previewable list.
        if (!local && !attachment->sourceURL()) continue;
        auto button = std::make_shared<RPTActivityIndicatorButton>();
        // A stored file shows a 45-point thumbnail. A remote-only attachment shows a spinner
        // instead, until it is downloaded and the row is rebuilt.
        if (local) {
            button->setImage(attachment->thumbnailWithSize({45, 45}), ui::ControlStateNormal);
            button->setShowsActivityIndicator(false);
        } else {
            button->setShowsActivityIndicator(true);
        }
        button->setContentMode(ui::ContentMode::ScaleAspectFit);
        // The closure is stored in the button, which the cell owns, so both the cell and the
        // button are captured weakly to avoid a cycle that keeps them alive.
        std::weak_ptr<RPTActivityIndicatorButton> weakButton = button;
        button->addTarget(
            [weak, weakButton](ui::Control&) {
                auto self = weak.lock();
                auto pressed = weakButton.lock();
                if (self && pressed) self->imageButtonPressed(*pressed);
            },
            ui::ControlEventTouchUpInside);
        attachmentViews_.push_back(std::move(button));
    }
}

// Prints both dates as year-month-day with the POSIX locale, so the user's locale can't change the
// strings, then compares the two texts. A new formatter is made on every call.
bool RPTFeedbackListViewCell::isSameDayWithDate1(pf::Date date1, pf::Date date2) const {
    pf::DateFormatter day({.dateFormat = "yyyy-MM-dd", .localeIdentifier = "en_US_POSIX"});
    return day.stringFromDate(date1) == day.stringFromDate(date2);
}

ui::Color RPTFeedbackListViewCell::cellBackgroundColor() const {
    // Style 1 is the flat look and is always white. In the classic look, backgroundStyle 0 gives
    // grey 245 and any other value gives grey 235.
    if (style_ == 1) return ui::Color::whiteColor();
    return backgroundStyle_ == 0 ? grey(245) : grey(235);
}

void RPTFeedbackListViewCell::layoutSubviews() {
    const double width = bounds().width();
    const ui::Color background = cellBackgroundColor();
    // The classic strip is created once, on the first layout, twice the cell's width and starting
    // 2 points down. Its colour is the background of that first pass.
    if (!accessoryBackgroundView_) {
        accessoryBackgroundView_ =
            std::make_shared<ui::View>(ui::Rect(0, 2, 2 * width, bounds().height() - 2));
        accessoryBackgroundView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleHeight);
        accessoryBackgroundView_->setClipsToBounds(true);
        accessoryBackgroundView_->setBackgroundColor(background);
    }
    // Only style 0 inserts the strip at index 0, behind all other views; any other style removes
    // it if it is present.
    if (style_ == 0) {
        if (!accessoryBackgroundView_->superview())
            insertSubviewAtIndex(accessoryBackgroundView_, 0);
    } else if (accessoryBackgroundView_->superview()) {
        accessoryBackgroundView_->removeFromSuperview();
    }
    contentView()->setBackgroundColor(background);
    labelTitle_->setBackgroundColor(background);
    labelText_->setBackgroundColor(background);

    labelTitle_->setTextColor(grey(75));
    // Title order: no message gives an empty title; a message not yet sent shows "Pending" even
    // without a date; a message with no date gives an empty title; a date from today shows only
    // the time; any other date shows the date alone.
    if (!message_) {
        labelTitle_->setText("");
    } else if (notYetSent(*message_)) {
        labelTitle_->setText(RPTReporterLocalizedString("Pending"));
    } else if (!message_->date()) {
        labelTitle_->setText("");
    } else if (isSameDayWithDate1(pf::Date::now(), *message_->date())) {
        labelTitle_->setText(timeFormatter_.stringFromDate(*message_->date()));
    } else {
        labelTitle_->setText(dateFormatter_.stringFromDate(*message_->date()));
    }
    labelTitle_->setFrame(ui::Rect(10, 11, width - 20, 15));

    const bool pending = message_ && notYetSent(*message_);
    labelText_->setTextColor(pending ? grey(75) : grey(25));
    labelText_->setText(message_ ? message_->text().value_or("") : std::string());
    // Without a message, the text block is 38 points tall, the same as for empty text. The label
    // starts at y 25 and is 30 points shorter than the block, so a 57-point block gives a 27-point
    // label.
    const double textHeight = message_ ? heightForTextInRowWithMessage(*message_, width) : 38;
    labelText_->setFrame(ui::Rect(10, 25, width - 20, textHeight - 25 - 5));

    // The user's own messages, both labels and thumbnails, are aligned to the right.
    const bool own = message_ && message_->userMessage();
    const auto alignment = own ? ui::TextAlignment::Right : ui::TextAlignment::Left;
    labelTitle_->setTextAlignment(alignment);
    labelText_->setTextAlignment(alignment);
    // Layout runs many times, so each label is added only while it has no superview.
    if (!labelTitle_->superview()) addSubview(labelTitle_);
    if (!labelText_->superview()) addSubview(labelText_);

    // Thumbnails fill row by row under the text, 55 points apart. At width 320, own messages put
    // columns at x 265, 210 and so on, and other messages at x 10, 65 and so on.
    const int columns = columnsForWidth(width);
    const double textBottom = labelText_->frame().maxY();
    for (std::size_t i = 0; i < attachmentViews_.size(); ++i) {
        const auto& button = attachmentViews_[i];
        const int column = static_cast<int>(i % static_cast<std::size_t>(columns));
        const int row = static_cast<int>(i / static_cast<std::size_t>(columns));
        const double x = own ? width - 10 - 45 - 55 * column : 10 + 55 * column;
        button->setFrame(ui::Rect(x, textBottom + 55 * row, 45, 45));
        button->setContentMode(ui::ContentMode::ScaleAspectFit);
        button->imageView()->setContentMode(ui::ContentMode::ScaleAspectFill);
        if (!button->superview()) {
            // When the classic strip is in this cell, buttons are inserted above it so it cannot
            // cover them; otherwise they are added on top.
            if (accessoryBackgroundView_->superview().get() == this) {
                insertSubviewAboveSubview(button, accessoryBackgroundView_.get());
            } else {
                addSubview(button);
            }
        }
    }
    // Calls the base layout after the custom frames are set.
    ui::TableViewCell::layoutSubviews();
}

void RPTFeedbackListViewCell::imageButtonPressed(const RPTActivityIndicatorButton& button) {
    auto delegate = delegate_.lock();
    // With no delegate or no message, a tap does nothing.
    if (!delegate || !message_) return;
    auto it = std::find_if(attachmentViews_.begin(), attachmentViews_.end(),
                           [&](const auto& view) { return view.get() == &button; });
    // Ignores a button that isn't one of this cell's current thumbnails, for example one from an
    // earlier setAttachments.
    if (it == attachmentViews_.end()) return;
    const auto index = static_cast<std::size_t>(it - attachmentViews_.begin());
    const auto previewable = message_->previewableAttachments();
    // The button's position indexes the message's previewable list. A position past the end of
    // that list is dropped.
    if (index >= previewable.size()) return;
    delegate->listCellDidSelectAttachment(*this, previewable[index]);
}
