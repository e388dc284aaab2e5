#pragma once

// The feedback thread's message list as free functions over the list: lookups, status moves and
// the list's order. RPTFeedbackManager keeps the list and forwards its list operations here.
// Main thread, like the messages.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "reporting/feedback/RPTFeedbackMessage.h"

namespace rpt_feedback {

using Messages = std::vector<std::shared_ptr<RPTFeedbackMessage>>;

// The message at the index, or null past the end.
std::shared_ptr<RPTFeedbackMessage> messageAtIndex(const Messages& list, std::size_t index);
// The first message with the identifier, or null.
std::shared_ptr<RPTFeedbackMessage> messageWithID(const Messages& list, std::int64_t identifier);
// The messages with the status, in list order.
Messages messagesWithStatus(const Messages& list, RPTFeedbackMessageStatus status);
// The first message in list order with a non-zero identifier, or null.
std::shared_ptr<RPTFeedbackMessage> lastMessageHavingID(const Messages& list);
// Gives every message of status `from` the status `to`.
void changeStatus(const Messages& list, RPTFeedbackMessageStatus from, RPTFeedbackMessageStatus to);
// Pending and in-conflict messages first, then those being sent, received and delivered, then
// those of a closed thread; the newest first within each group (stable).
void sortMessages(Messages& list);

}  // namespace rpt_feedback
