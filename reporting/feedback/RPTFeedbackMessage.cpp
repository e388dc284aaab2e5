/*
 * Gives a feedback message its attachment helpers and its keyed-archive form. encodeWithCoder
 * writes the optional fields only when they hold a value, and writes id, status and userMessage on
 * every call. The decoder registered by registerClass reads the same keys back, so both sides must
 * change together. registerClass registers the attachment class first, so a message's attachments
 * can be decoded.
 */
#include "reporting/feedback/RPTFeedbackMessage.h"

#include <mutex>

#include "platform/ClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

void RPTFeedbackMessage::deleteContents() {
    // Only the attachments' files are removed; the list keeps every attachment, each now left
    // without a filename.
    for (const auto& attachment : attachments_) attachment->deleteContents();
}

RPTFeedbackMessage::Attachments RPTFeedbackMessage::previewableAttachments() const {
    Attachments previewable;
    for (const auto& attachment : attachments_) {
        // Keeps the original order and shares the same attachment objects with this message.
        if (attachment->canPreview()) previewable.push_back(attachment);
    }
    return previewable;
}

void RPTFeedbackMessage::addAttachmentsObject(
    std::shared_ptr<RPTFeedbackMessageAttachment> attachment) {
    attachments_.push_back(std::move(attachment));
}

void RPTFeedbackMessage::encodeWithCoder(pf::KeyedArchiver& coder) const {
    if (text_) coder.encodeString(*text_, "text");
    if (userID_) coder.encodeString(*userID_, "userID");
    if (name_) coder.encodeString(*name_, "name");
    if (email_) coder.encodeString(*email_, "email");
    if (date_) coder.encodeDate(*date_, "date");
    coder.encodeInt64(identifier_, "id");
    // An empty list is left out of the archive; decoding then keeps the default empty list.
    if (!attachments_.empty()) coder.encodeArrayOfObjects(attachments_, "attachments");
    coder.encodeInt64(status_, "status");
    coder.encodeBool(userMessage_, "userMessage");
    if (token_) coder.encodeString(*token_, "token");
}

void RPTFeedbackMessage::registerClass() {
    // This runs outside the once-guard on every call, but the attachment has its own once-guard,
    // so repeated calls register it only once.
    RPTFeedbackMessageAttachment::registerClass();
    static std::once_flag once;
    std::call_once(once, [] {
        pf::ClassRegistry::shared().registerClass(
            {.name = "RPTFeedbackMessage",
             .create = [] { return std::make_shared<RPTFeedbackMessage>(); },
             .initWithCoder = [](pf::KeyedUnarchiver& coder) -> std::shared_ptr<pf::Object> {
                 auto message = std::make_shared<RPTFeedbackMessage>();
                 message->text_ = coder.decodeStringForKey("text");
                 message->userID_ = coder.decodeStringForKey("userID");
                 message->name_ = coder.decodeStringForKey("name");
                 message->email_ = coder.decodeStringForKey("email");
                 message->date_ = coder.decodeDateForKey("date");
                 // A missing id decodes as 0, the same as the field's default.
                 message->identifier_ = coder.decodeInt64ForKey("id").value_or(0);
                 if (auto attachments =
                         coder.decodeArrayOfObjectsOfClass<RPTFeedbackMessageAttachment>(
                             "RPTFeedbackMessageAttachment", "attachments")) {
                     message->attachments_ = std::move(*attachments);
                 }
                 // An unknown status would fall outside every rule of the list's order.
                 const auto status = coder.decodeInt64ForKey("status").value_or(0);
                 // Example: a stored 7 or -1 becomes Pending, while 0 to 5 keep their own status.
                 message->status_ = status >= 0 && status <= RPTFeedbackMessageStatusThreadClosed
                                        ? static_cast<RPTFeedbackMessageStatus>(status)
                                        : RPTFeedbackMessageStatusPending;
                 // A missing flag decodes as false, the same as the field's default.
                 message->userMessage_ = coder.decodeBoolForKey("userMessage").value_or(false);
                 message->token_ = coder.decodeStringForKey("token");
                 return message;
             }});
    });
}
