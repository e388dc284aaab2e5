// Parsing a bridge's lights reply of 63 lights: the plain JSON parse into pf::Value beside
// the SDK's path (repairing read, null filtering and KXLightSerializer7's list parse into
// KXLight objects), on the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/Json.h"
#include "sdk/ResourceSerializers/KXLightSerializer7.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/StringJSON.h"

namespace {

const std::string& reply() {
    static const std::string text = [] {
        std::ifstream in(std::string(KX_SOURCE_DIR) +
                         "/sdk/ResourceSerializers/fixtures/lights/lights63.json");
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }();
    return text;
}

void BM_PlainJsonParse(benchmark::State& state) {
    for (auto _ : state) {
        auto value = pf::json::read(reply());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_PlainJsonParse);

void BM_LightsReplyToKXLights(benchmark::State& state) {
    KXLightSerializer7 serializer;
    std::size_t count = 0;
    for (auto _ : state) {
        auto value = objectFromJSONString(reply());
        std::shared_ptr<KXParseError> error;
        auto lights = serializer.parseLightList(*value, &error);
        count = lights->size();
        benchmark::DoNotOptimize(lights);
    }
    if (count != 63) state.SkipWithError("the fixture did not give 63 lights");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_LightsReplyToKXLights);

// The model building alone, from an already parsed reply.
void BM_ParseLightListOnly(benchmark::State& state) {
    KXLightSerializer7 serializer;
    auto value = objectFromJSONString(reply());
    for (auto _ : state) {
        auto lights = serializer.parseLightList(*value, nullptr);
        benchmark::DoNotOptimize(lights);
    }
}
BENCHMARK(BM_ParseLightListOnly);

}  // namespace

BENCHMARK_MAIN();
