// The feedback module's settings file, which a torn write or another hand may leave in any
// state: a keyed archive of the thread's messages and their attachments. Garbage must read as
// nothing, and no restored attachment may point outside the attachment cache.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/FileManager.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/feedback/RPTFeedbackManager.h"
#include "testing/TemporaryContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool scratch = [] {
        static kxtest::TemporaryContainer container;  // removed when the process ends
        if (!container.create("kx-fuzz-feedback-settings", "container")) std::abort();
        return true;
    }();
    (void)scratch;
    auto settings = RPTFeedbackManager::decodeSettings(pf::Data(data, data + size));
    if (!settings || !settings->messages) return 0;
    const std::string cache = rpt_settingsDir() + "/attachments/";
    for (const auto& message : *settings->messages) {
        for (const auto& attachment : message->attachments()) {
            const auto& file = attachment->filename();
            if (file &&
                (!file->starts_with(cache) || file->find("..", cache.size()) != std::string::npos ||
                 file->find('/', cache.size()) != std::string::npos)) {
                std::abort();
            }
        }
    }
    return 0;
}
