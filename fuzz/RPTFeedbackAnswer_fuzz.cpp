// The feedback service's answer, outside input: read as JSON and merged into a thread that
// holds a message being sent, one in conflict and a received one. The merge must take any
// answer without a fault, and keep the list's order and identifiers sound.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/FileManager.h"
#include "platform/Json.h"
#include "reporting/feedback/RPTFeedbackManager.h"
#include "testing/TemporaryContainer.h"

namespace {

void useScratchContainer() {
    static bool done = [] {
        static kxtest::TemporaryContainer container;  // removed when the process ends
        if (!container.create("kx-fuzz-feedback", "container")) std::abort();
        return true;
    }();
    (void)done;
}

std::shared_ptr<RPTFeedbackMessage> message(RPTFeedbackMessageStatus status, const char* token,
                                            std::int64_t id) {
    auto m = std::make_shared<RPTFeedbackMessage>();
    m->setStatus(status);
    m->setToken(token);
    m->setIdentifier(id);
    m->setDate(pf::Date(100.0 * static_cast<double>(id)));
    m->addAttachmentsObject(std::make_shared<RPTFeedbackMessageAttachment>());
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    useScratchContainer();
    auto manager = RPTFeedbackManager::create("0123456789abcdef0123456789abcdef", false);
    manager->setShowAlertOnIncomingMessages(false);
    auto& list = const_cast<RPTFeedbackManager::Messages&>(manager->feedbackList());
    list.push_back(message(RPTFeedbackMessageStatusSendInProgress, "t1", 0));
    list.push_back(message(RPTFeedbackMessageStatusInConflict, "t2", 0));
    list.push_back(message(RPTFeedbackMessageStatusReceived, "t3", 7));
    const std::string text(reinterpret_cast<const char*>(data), size);
    manager->updateMessageListFromResponse(pf::json::read(text));
    for (std::size_t i = 0; i < manager->numberOfMessages(); ++i) {
        if (manager->messageAtIndex(i)->status() == RPTFeedbackMessageStatusSendInProgress)
            std::abort();
    }
    return 0;
}
