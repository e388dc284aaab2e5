// Feeds arbitrary bytes to the JSON reader; whatever parses is written back, read again and
// written again, which must give the same value and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)pf::json::read(text, nullptr, {.allowFragments = false, .maxDepth = 8});
    pf::ErrorPtr error;
    std::optional<pf::Value> value = pf::json::read(text, &error);
    if (!value) {
        if (!error) std::abort();
        return 0;
    }
    (void)value->description();
    for (bool pretty : {false, true}) {
        std::optional<std::string> written = pf::json::write(*value, {.prettyPrinted = pretty});
        if (!written) std::abort();  // everything the reader makes can be written
        std::optional<pf::Value> again = pf::json::read(*written);
        if (!again || !(*again == *value)) std::abort();
        std::optional<std::string> rewritten = pf::json::write(*again, {.prettyPrinted = pretty});
        if (rewritten != written)
            std::abort();  // kinds survived: 1.0 stayed a real, true a boolean
    }
    return 0;
}
