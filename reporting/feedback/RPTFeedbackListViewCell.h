#pragma once

// One message of the feedback thread in the list screen: its date or sending state, its text
// with detected links, and a grid of attachment thumbnails that open the preview. The row
// height rules are class operations here, so the list's heights and the cell's layout agree.
// Main thread.

#include <memory>
#include <vector>

#include "platform/DateFormatter.h"
#include "reporting/feedback/RPTActivityIndicatorButton.h"
#include "reporting/feedback/RPTFeedbackMessage.h"
#include "reporting/text/RPTAttributedLabel.h"
#include "ui/TableView.h"

class RPTFeedbackListViewCell;

class RPTFeedbackListViewCellDelegate {
public:
    virtual ~RPTFeedbackListViewCellDelegate() = default;
    virtual void listCellDidSelectAttachment(
        RPTFeedbackListViewCell& cell,
        std::shared_ptr<RPTFeedbackMessageAttachment> attachment) = 0;
};

class RPTFeedbackListViewCell : public ui::TableViewCell {
public:
    RPTFeedbackListViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

    // The row height for a message at a table width: text block plus 53 points per row of
    // thumbnails (55-point columns, at least one).
    static double heightForRowWithMessage(const RPTFeedbackMessage& message, double tableViewWidth);
    // The text block with its title line.
    static double heightForTextInRowWithMessage(const RPTFeedbackMessage& message,
                                                double tableViewWidth);
    // Thumbnail columns at a width; at least one, so a narrow table still lays out.
    static int columnsForWidth(double width);

    const std::shared_ptr<RPTFeedbackMessage>& message() const { return message_; }
    void setMessage(std::shared_ptr<RPTFeedbackMessage> message) { message_ = std::move(message); }
    unsigned style() const { return style_; }
    void setStyle(unsigned style) { style_ = style; }
    unsigned backgroundStyle() const { return backgroundStyle_; }
    void setBackgroundStyle(unsigned style) { backgroundStyle_ = style; }
    const std::shared_ptr<RPTAttributedLabel>& labelText() const { return labelText_; }
    const std::shared_ptr<ui::Label>& labelTitle() const { return labelTitle_; }
    std::weak_ptr<RPTFeedbackListViewCellDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<RPTFeedbackListViewCellDelegate> d) { delegate_ = std::move(d); }
    const std::vector<std::shared_ptr<RPTActivityIndicatorButton>>& attachmentViews() const {
        return attachmentViews_;
    }
    const std::shared_ptr<ui::View>& accessoryBackgroundView() const {
        return accessoryBackgroundView_;
    }

    // One thumbnail button per attachment that has a local file or a source URL.
    void setAttachments(const RPTFeedbackMessage::Attachments& attachments);
    bool isSameDayWithDate1(pf::Date date1, pf::Date date2) const;
    // White in the flat look; 245 or 235 grey in the classic one.
    ui::Color cellBackgroundColor() const;
    void layoutSubviews() override;
    void imageButtonPressed(const RPTActivityIndicatorButton& button);

private:
    std::shared_ptr<RPTFeedbackMessage> message_;
    unsigned style_ = 0;
    unsigned backgroundStyle_ = 0;
    std::shared_ptr<RPTAttributedLabel> labelText_;
    std::weak_ptr<RPTFeedbackListViewCellDelegate> delegate_;
    pf::DateFormatter dateFormatter_;
    pf::DateFormatter timeFormatter_;
    std::shared_ptr<ui::Label> labelTitle_;
    std::vector<std::shared_ptr<RPTActivityIndicatorButton>> attachmentViews_;
    std::shared_ptr<ui::View> accessoryBackgroundView_;
};
