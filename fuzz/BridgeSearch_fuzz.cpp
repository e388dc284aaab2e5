// Feeds arbitrary bytes to the bridge search's parsers of outside input: an SSDP reply, the
// configuration text a probe receives and the portal's discovery list. Nothing may crash, and
// what they hand back must have the shape the search relies on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdk/BridgeSearch/KXBridgeSearching.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto address = KXBridgeSearching::getIpAddressFromUPNPString(text)) {
        if (address->size() < 7 || address->size() > 15) std::abort();
    }
    if (auto mac = KXBridgeSearching::getMacFromUPNPString(text)) {
        if (mac->size() != 12) std::abort();
        auto id = KXBridgeSearching::bridgeIdFromMacAddress(*mac);
        if (!id || id->size() != 16) std::abort();
        if (!KXBridgeSearching::macAddressFromBridgeId(*id)) std::abort();
    }
    (void)KXBridgeSearching::getBridgeIdFromUPNPString(text);
    if (auto mac = KXBridgeSearching::getMacAddressFromConfigJSON(text))
        (void)KXBridgeSearching::bridgeIdFromMacAddress(*mac);
    if (auto id = KXBridgeSearching::getBridgeIdFromConfigJSON(text))
        (void)KXBridgeSearching::macAddressFromBridgeId(*id);
    if (auto list = KXBridgeSearching::parsePortalList(pf::Data(data, data + size))) {
        for (const auto& [id, address] : *list) (void)id, (void)address;
    }
    (void)KXBridgeSearching::parseStringToProperMacAddress(text);
    return 0;
}
