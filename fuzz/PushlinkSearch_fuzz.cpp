// Feeds arbitrary text to the SDK's handling of two bridge replies: the reply to the push-link
// whitelist request (first byte even) and the new-lights or new-sensors scan state (first byte
// odd; bit 1 picks sensors). Nothing may crash; a pairing only stores a user name the reply
// holds, and a scan state is either errors or what the serializer read.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/FileManager.h"
#include "platform/UserDefaults.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesReader.h"
#include "sdk/BridgeResourcesCache/KXBridgeResourcesWriter.h"
#include "sdk/BridgeVersionManager/KXBridgeVersionManager.h"
#include "sdk/LocalAuthentication/KXLocalAuthentication.h"
#include "sdk/sendapi/KXBridgeSendAPI.h"
#include "testing/TemporaryContainer.h"

namespace {

constexpr const char* kUser = "fuzz-user";

// A container of its own, a bridge in the cache and every serializer kind selected.
bool setUp() {
    static kxtest::TemporaryContainer container;  // removed when the process ends
    if (!container.create("kx-fuzz-pushlink", "container")) std::abort();
    pf::UserDefaults::resetForTesting();
    KXBridgeVersionManager::sharedInstance()->setBridgeVersion(std::string("01031131"),
                                                               std::string("1.10.0"));
    return true;
}

void seedCache() {
    auto cache = std::make_shared<KXBridgeResourcesCache>();
    auto configuration = std::make_shared<KXBridgeConfiguration>();
    configuration->setIpaddress(std::string("127.0.0.1"));
    configuration->setBridgeId(std::string("0A1122FFFE1A2B3C"));
    configuration->setUsername(std::string(kUser));
    cache->setBridgeConfiguration(configuration);
    if (!KXBridgeResourcesWriter::writeBridgeResourcesCache(cache, nullptr)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = setUp();
    (void)ready;
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (data[0] % 2 == 0) {
        seedCache();
        auto elements = KXLocalAuthentication::parseWhitelistReply(text);
        auto pairing = KXLocalAuthentication::create();
        pairing->handleAuthenticationResponse(text, nullptr);
        if (pairing->isRunning()) std::abort();  // never started, never running
        auto stored =
            KXBridgeResourcesReader::readBridgeResourcesCache()->bridgeConfiguration()->username();
        if (stored != kUser) {
            // A new user name must come from a success element of the reply.
            bool named = false;
            for (const auto& element :
                 elements.value_or(std::vector<KXLocalAuthentication::ReplyElement>{})) {
                named =
                    named || (element.kind == KXLocalAuthentication::ReplyElement::Kind::Success &&
                              element.username == stored);
            }
            if (!named) std::abort();
        }
        return 0;
    }

    const auto kind =
        (data[0] & 2) ? KXBridgeSendAPI::SearchKind::Sensors : KXBridgeSendAPI::SearchKind::Lights;
    auto reply = KXBridgeSendAPI::readNewFoundReply(kind, text, nullptr);
    if (reply.errors && (reply.devices || reply.lastScan || reply.parseError)) std::abort();
    if (reply.parseError && (reply.devices || reply.lastScan)) std::abort();
    if (reply.devices) {
        for (const auto& [id, name] : *reply.devices) {
            if (!name.string()) std::abort();
        }
    }
    return 0;
}
