/*
 * Linear scans over the shared message list. No function here takes ownership: each one hands back
 * the same shared messages the list holds.
 */
#include "reporting/feedback/RPTFeedbackMessageList.h"

#include <algorithm>

namespace rpt_feedback {

std::shared_ptr<RPTFeedbackMessage> messageAtIndex(const Messages& list, std::size_t index) {
    return index < list.size() ? list[index] : nullptr;
}

// Asking for identifier 0 yields the first message not yet given a server id, since 0 is the value
// lastMessageHavingID skips.
std::shared_ptr<RPTFeedbackMessage> messageWithID(const Messages& list, std::int64_t identifier) {
    for (const auto& message : list) {
        if (message->identifier() == identifier) return message;
    }
    return nullptr;
}

Messages messagesWithStatus(const Messages& list, RPTFeedbackMessageStatus status) {
    Messages result;
    for (const auto& message : list) {
        if (message->status() == status) result.push_back(message);
    }
    return result;
}

std::shared_ptr<RPTFeedbackMessage> lastMessageHavingID(const Messages& list) {
    for (const auto& message : list) {
        if (message->identifier() != 0) return message;
    }
    return nullptr;
}

// The list is const only as a vector: the messages it points to are changed in place.
void changeStatus(const Messages& list, RPTFeedbackMessageStatus from,
                  RPTFeedbackMessageStatus to) {
    for (const auto& message : list) {
        if (message->status() == from) message->setStatus(to);
    }
}

void sortMessages(Messages& list) {
    auto before = [](const std::shared_ptr<RPTFeedbackMessage>& a,
                     const std::shared_ptr<RPTFeedbackMessage>& b) {
        // Statuses 0 and 1 rank first, 5 last and 2 to 4 between, so statuses [5, 3, 0] come out
        // as [0, 3, 5]. A missing date counts as -1e300, so undated messages end their group.
        const auto sa = a->status(), sb = b->status();
        if (sa >= 2 && sb < 2) return false;
        if (sa <= 1 && sb >= 2) return true;
        if (sa == 5 && sb < 5) return false;
        if (sa <= 4 && sb == 5) return true;
        const double da = a->date() ? a->date()->timeIntervalSinceReferenceDate() : -1e300;
        const double db = b->date() ? b->date()->timeIntervalSinceReferenceDate() : -1e300;
        return da > db;  // the newer first
    };
    std::stable_sort(list.begin(), list.end(), before);
}

}  // namespace rpt_feedback
