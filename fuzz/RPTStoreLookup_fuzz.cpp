// The public store's lookup answer, which comes from the network: only "results"[0]'s
// "version" and "trackViewUrl" texts are read; anything else must read as nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reporting/update/RPTStoreUpdateManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto answer = RPTStoreUpdateManager::parseStoreAnswer(text);
    if (answer && !answer->hasResults && (answer->version || answer->trackViewUrl))
        __builtin_trap();
    return 0;
}
