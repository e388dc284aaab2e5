// Feeds arbitrary bytes to the property-list reader (binary and XML, as user defaults files and
// keyed archives arrive from disk); whatever parses is written in both formats and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pf::Data bytes(data, data + size);
    pf::ErrorPtr error;
    std::optional<pf::Value> value = pf::plist::read(bytes, &error);
    if (!value) {
        if (!error) std::abort();  // a refusal always says why
        return 0;
    }
    (void)value->description();
    for (auto format : {pf::plist::Format::Binary, pf::plist::Format::XML}) {
        // Writing may refuse what it cannot carry (text that is not UTF-8, say), but what it
        // writes must read back.
        if (std::optional<pf::Data> written = pf::plist::write(*value, format)) {
            if (!pf::plist::read(*written)) std::abort();
        }
    }
    return 0;
}
