#pragma once

// A share-sheet activity a host app can offer: it accepts strings, images, data, URLs and
// RPTReporterAttachment items and opens the feedback compose screen filled with them, inside a
// navigation controller of the feedback module. Main thread.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reporting/feedback/RPTFeedbackManager.h"
#include "ui/Image.h"
#include "ui/ViewController.h"

class RPTFeedbackActivity : public RPTFeedbackComposeViewControllerDelegate,
                            public std::enable_shared_from_this<RPTFeedbackActivity> {
public:
    static constexpr const char* kActivityType = "UIActivityTypePostToReporterSDKFeedback";

    RPTFeedbackActivity() = default;

    std::string activityType() const { return kActivityType; }
    std::string activityTitle() const;
    ui::ImagePtr activityImage() const;
    bool canPerformWithActivityItems(const std::vector<std::any>& items) const;
    void prepareWithActivityItems(const std::vector<std::any>& items);
    // The navigation controller around the compose screen, made on the first call.
    std::shared_ptr<ui::ViewController> activityViewController();
    // Called once the compose screen reports: completed (sent) or not. The host's sheet
    // installs what happens then.
    void activityDidFinish(bool completed);
    void setActivityDidFinishHandler(std::function<void(bool completed)> handler) {
        didFinish_ = std::move(handler);
    }

    bool feedbackComposeViewControllerDidFinishWithResult(
        RPTFeedbackComposeViewController& controller, RPTFeedbackComposeResult result) override;

    const ui::ImagePtr& customActivityImage() const { return customActivityImage_; }
    void setCustomActivityImage(ui::ImagePtr image) { customActivityImage_ = std::move(image); }
    const std::optional<std::string>& customActivityTitle() const { return customActivityTitle_; }
    void setCustomActivityTitle(std::optional<std::string> title) {
        customActivityTitle_ = std::move(title);
    }
    const std::vector<std::any>& items() const { return items_; }
    void setItems(std::vector<std::any> items) { items_ = std::move(items); }

    // Whether the compose screen takes the item (strings, images, data, URLs, attachments).
    static bool isAcceptedItem(const std::any& item);

private:
    std::shared_ptr<ui::ViewController> activityViewController_;
    ui::ImagePtr customActivityImage_;
    std::optional<std::string> customActivityTitle_;
    std::vector<std::any> items_;
    std::function<void(bool)> didFinish_;
};
