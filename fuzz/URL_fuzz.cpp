// Feeds arbitrary text to the URL parser that decides which host a request reaches and which
// host its TLS check names: parsing must not crash, and a parsed URL must read back to the
// same host when its normalised text is parsed again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = pf::URL::parse(text);
    if (!url) return 0;
    if (url->host().empty()) std::abort();
    auto again = pf::URL::parse(url->absoluteString());
    if (!again || again->host() != url->host() || again->port() != url->port()) std::abort();
    return 0;
}
