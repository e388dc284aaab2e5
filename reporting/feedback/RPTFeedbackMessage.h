#pragma once

// One message of the feedback thread, written on this device or received from the service,
// with its attachments and sending state. Archivable under "RPTFeedbackMessage". Shared; main
// thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Coding.h"
#include "platform/Date.h"
#include "platform/Object.h"
#include "reporting/feedback/RPTFeedbackMessageAttachment.h"

enum RPTFeedbackMessageStatus : std::int64_t {
    RPTFeedbackMessageStatusPending = 0,         // written locally, waiting to be sent
    RPTFeedbackMessageStatusInConflict = 1,      // the service answered 409 while it was sent
    RPTFeedbackMessageStatusSendInProgress = 2,  // part of the request now running
    RPTFeedbackMessageStatusReceived = 3,        // written by the other party
    RPTFeedbackMessageStatusDelivered = 4,       // own message, confirmed by the service
    RPTFeedbackMessageStatusThreadClosed = 5,    // of a thread the service no longer knows
};

class RPTFeedbackMessage : public pf::Object, public pf::Coding {
public:
    using Attachments = std::vector<std::shared_ptr<RPTFeedbackMessageAttachment>>;

    RPTFeedbackMessage() = default;
    RPTFeedbackMessage(const RPTFeedbackMessage&) = delete;
    RPTFeedbackMessage& operator=(const RPTFeedbackMessage&) = delete;

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    const std::optional<std::string>& userID() const { return userID_; }
    void setUserID(std::optional<std::string> userID) { userID_ = std::move(userID); }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string>& email() const { return email_; }
    void setEmail(std::optional<std::string> email) { email_ = std::move(email); }
    const std::optional<pf::Date>& date() const { return date_; }
    void setDate(std::optional<pf::Date> date) { date_ = date; }
    // 0 until the service gave one.
    std::int64_t identifier() const { return identifier_; }
    void setIdentifier(std::int64_t identifier) { identifier_ = identifier; }
    const std::optional<std::string>& token() const { return token_; }
    void setToken(std::optional<std::string> token) { token_ = std::move(token); }
    const Attachments& attachments() const { return attachments_; }
    void setAttachments(Attachments attachments) { attachments_ = std::move(attachments); }
    RPTFeedbackMessageStatus status() const { return status_; }
    void setStatus(RPTFeedbackMessageStatus status) { status_ = status; }
    bool userMessage() const { return userMessage_; }
    void setUserMessage(bool userMessage) { userMessage_ = userMessage; }

    // Removes the data files of every attachment.
    void deleteContents();
    // The attachments the preview screen can show, in order.
    Attachments previewableAttachments() const;
    void addAttachmentsObject(std::shared_ptr<RPTFeedbackMessageAttachment> attachment);

    std::string className() const override { return "RPTFeedbackMessage"; }
    void encodeWithCoder(pf::KeyedArchiver& coder) const override;
    // Registers the message and attachment classes for keyed archives (once; any thread).
    static void registerClass();

private:
    std::optional<std::string> text_;
    std::optional<std::string> userID_;
    std::optional<std::string> name_;
    std::optional<std::string> email_;
    std::optional<pf::Date> date_;
    std::int64_t identifier_ = 0;
    std::optional<std::string> token_;
    Attachments attachments_;
    RPTFeedbackMessageStatus status_ = RPTFeedbackMessageStatusPending;
    bool userMessage_ = false;
};
