// Feeds arbitrary bytes to the SDK's JSON reader and the parse of every light serializer
// version (lights, one light, light state, new lights), and writes back the bodies of the
// states that parsed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "sdk/ResourceSerializers/KXLightSerializer7.h"
#include "sdk/model/KXLight.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/StringJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = objectFromJSONString(text);
    if (!value) return 0;
    static const std::shared_ptr<KXLightSerializer> kVersions[] = {
        std::make_shared<KXLightSerializer1>(), std::make_shared<KXLightSerializer2>(),
        std::make_shared<KXLightSerializer3>(), std::make_shared<KXLightSerializer4>(),
        std::make_shared<KXLightSerializer5>(), std::make_shared<KXLightSerializer6>(),
        std::make_shared<KXLightSerializer7>()};
    for (const auto& serializer : kVersions) {
        std::shared_ptr<KXParseError> error;
        if (auto lights = serializer->parseLightList(*value, &error)) {
            for (const auto& light : *lights) {
                if (light->lightState()) {
                    (void)light->lightState()->validate();
                    (void)serializer->updateLightStatePacket(*light->lightState());
                }
            }
        }
        if (error) (void)error->getResourceIDsOfSubErrors();
        (void)serializer->parseLight(*value, "1", nullptr);
        if (auto state = serializer->parseLightState(*value, &error)) {
            (void)serializer->createLightStatePacket(*state);
        }
        serializer->parseNewFoundLightsList(*value, [](auto, auto, auto) {});
    }
    return 0;
}
