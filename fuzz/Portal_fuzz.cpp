// Feeds arbitrary text to the parsers of what the portal sends back and of the login
// callback: the first byte picks the parser (error reply with its status, token reply,
// "Www-Authenticate" value, callback URL, account bridge list), the rest is the input. Nothing may
// crash, every error reply maps to a portal code, and what the parsers accept keeps their promises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdk/PortalAuthentication/KXPortalAuthentication.h"
#include "sdk/PortalRequest/KXPortalErrorParser.h"
#include "sdk/PortalRequest/KXPortalLogText.h"
#include "sdk/PortalWrapper/KXPortalSendAPI.h"
#include "sdk/model/StringJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: {
            static constexpr std::int64_t kStatuses[] = {400, 401, 403, 404, 405, 500};
            for (std::int64_t status : kStatuses) {
                for (bool authenticating : {false, true}) {
                    auto error =
                        KXPortalErrorParser::parsePortalResponse(text, status, authenticating);
                    if (!error || error->code() < 110 || error->code() > 130) std::abort();
                }
            }
            (void)portalLogBody(text);
            break;
        }
        case 1: {
            auto tokens = KXPortalAuthentication::parseTokenReply(text);
            if (tokens && (tokens->accessToken.empty() || tokens->refreshToken.empty()))
                std::abort();
            // A reply's tokens never reach a logged body.
            if (auto parsed = objectFromJSONString(text)) {
                pf::Value masked = portalMaskedValue(*parsed);
                for (const char* key : {"access_token", "refresh_token"}) {
                    const pf::Value* member = masked.find(key);
                    if (member && (!member->string() || *member->string() != "********"))
                        std::abort();
                }
            }
            break;
        }
        case 2: {
            auto challenge = KXPortalAuthentication::parseDigestChallenge(text);
            if (challenge && (challenge->first.empty() || challenge->second.empty())) std::abort();
            break;
        }
        case 3: {
            auto values = KXPortalAuthentication::parseCallbackUrl(text);
            if (values.wellFormed && text.find('?') != text.rfind('?')) std::abort();
            if (!values.wellFormed && (values.code || values.state)) std::abort();
            (void)portalLogUrl(text);
            break;
        }
        case 4: {
            auto bridges = KXPortalSendAPI::parseAccountBridges(text);
            if (bridges && !text.empty() && text.find('[') == std::string::npos) std::abort();
            break;
        }
    }
    return 0;
}
