// Parsing a bridge's sensors (60, of which 20 switches) and rules (50) into the model, beside
// a plain JSON parse of the same bytes in the same run. The goal: the model path costs at most
// 1.5 times the plain parse. The replies are made up once at start; the last line prints the
// ratio of interleaved timed rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/RateRatio.h"
#include "platform/Json.h"
#include "sdk/ResourceSerializers/KXRuleSerializer3.h"
#include "sdk/ResourceSerializers/Sensors/KXSensorSerializer2.h"
#include "sdk/model/KXParseError.h"
#include "sdk/model/KXRule.h"
#include "sdk/model/KXSensor.h"
#include "sdk/model/StringJSON.h"

namespace {

// Builds one sensor object whose type depends on where i falls. Indices 0–19 are switches, with
// odd indices giving ZLLSwitch and even ones ZGPSwitch. Then come 20–29 presence, 30–39
// temperature, 40–44 humidity, 45–49 generic flag, 50–54 status and 55–59 open/close, so the 60
// sensors include 20 switches.
pf::Value sensor(int i) {
    const std::string id = std::to_string(i);
    pf::Dictionary config{
        {"on", true}, {"reachable", true}, {"battery", 80 + i % 20}, {"alert", "none"}};
    pf::Dictionary state{{"lastupdated", "2015-01-02T03:04:05"}};
    std::string type;
    pf::Dictionary extra;
    // Only switches fill extra. For example, i = 3 gives ZLLSwitch, modelid "CVD001-EU" and a
    // uniqueid ending "13-f2".
    if (i < 20) {
        type = i % 2 ? "ZLLSwitch" : "ZGPSwitch";
        state.emplace("buttonevent", 1002);
        extra.emplace("modelid", i % 2 ? "CVD001-EU" : "CVTSWITCH");
        extra.emplace("uniqueid", "00:00:00:00:00:41:23:" + std::to_string(10 + i) + "-f2");
    } else if (i < 30) {
        type = "ZLLPresence";
        state.emplace("presence", i % 2 == 0);
        config.emplace("motionsensitivity", 2);
    } else if (i < 40) {
        type = "ZLLTemperature";
        state.emplace("temperature", 2000 + i);
    } else if (i < 45) {
        type = "CLIPHumidity";
        state.emplace("humidity", 4000 + i);
    } else if (i < 50) {
        type = "CLIPGenericFlag";
        state.emplace("flag", true);
        config.emplace("url", "http://example.invalid/" + id);
    } else if (i < 55) {
        type = "CLIPGenericStatus";
        state.emplace("status", i);
    } else {
        type = "ZLLOpenClose";
        state.emplace("open", false);
    }
    pf::Dictionary object{{"name", "Sensor " + id},
                          {"type", type},
                          {"manufacturername", "Corvane"},
                          {"swversion", "6.1.0.18912"},
                          {"state", pf::Value(std::move(state))},
                          {"config", pf::Value(std::move(config))}};
    // extra is empty for every non-switch. Its keys (modelid, uniqueid) never appear among
    // object's own keys, so the merge only adds fields.
    object.merge(extra);
    return pf::Value(std::move(object));
}

// Each rule has three conditions and two actions. For example, i = 7 gives switch address
// "/sensors/7", button value "1003", presence sensor 27 with value "true", group 7 and light 7.
// The condition values are strings, not numbers.
pf::Value rule(int i) {
    const std::string sensorId = std::to_string(i % 20);
    pf::Array conditions{
        pf::Value::makeDictionary({{"address", "/sensors/" + sensorId + "/state/buttonevent"},
                                   {"operator", "eq"},
                                   {"value", std::to_string(1000 + i % 4)}}),
        pf::Value::makeDictionary(
            {{"address", "/sensors/" + sensorId + "/state/lastupdated"}, {"operator", "dx"}}),
        pf::Value::makeDictionary(
            {{"address", "/sensors/" + std::to_string(20 + i % 10) + "/state/presence"},
             {"operator", "eq"},
             {"value", i % 2 ? "true" : "false"}}),
    };
    pf::Array actions{
        pf::Value::makeDictionary(
            {{"address", "/groups/" + std::to_string(i % 8) + "/action"},
             {"method", "PUT"},
             {"body", pf::Value::makeDictionary({{"scene", "s" + sensorId}})}}),
        pf::Value::makeDictionary(
            {{"address", "/lights/" + std::to_string(i % 30) + "/state"},
             {"method", "PUT"},
             {"body", pf::Value::makeDictionary({{"on", true}, {"bri", 200}})}}),
    };
    return pf::Value::makeDictionary({{"name", "Rule " + std::to_string(i)},
                                      {"owner", "a7161538be80d40b3de98dece6e91f90"},
                                      {"created", "2015-01-02T03:04:05"},
                                      {"lasttriggered", "2015-03-05T18:00:00"},
                                      {"timestriggered", i},
                                      {"status", "enabled"},
                                      {"conditions", pf::Value(std::move(conditions))},
                                      {"actions", pf::Value(std::move(actions))}});
}

// Holds the serialized JSON text of both replies, which both parse paths read.
struct Replies {
    std::string sensors;
    std::string rules;
};

const Replies& replies() {
    // The function-local static is built once, on the first call, so no benchmark times the
    // building. Every path then parses the identical bytes.
    static const Replies texts = [] {
        pf::Dictionary sensors, rules;
        // Dictionary keys run "1".."60" and "1".."50", while sensor(i) and rule(i) take the
        // zero-based i.
        for (int i = 0; i < 60; ++i) sensors.emplace(std::to_string(i + 1), sensor(i));
        for (int i = 0; i < 50; ++i) rules.emplace(std::to_string(i + 1), rule(i));
        // The results of write are dereferenced without a check, so building the replies expects
        // both writes to succeed.
        return Replies{*pf::json::write(pf::Value(std::move(sensors))),
                       *pf::json::write(pf::Value(std::move(rules)))};
    }();
    return texts;
}

// This is the baseline: a plain read of both replies. DoNotOptimize keeps the parsed values from
// being discarded.
void plainParse() {
    auto sensors = pf::json::read(replies().sensors);
    auto rules = pf::json::read(replies().rules);
    benchmark::DoNotOptimize(sensors);
    benchmark::DoNotOptimize(rules);
}

// What the heartbeat does with the two replies: the repairing read with null filtering, then
// the sensor and rule list parses of the latest versions.
std::size_t modelParse() {
    // Static serializers are constructed once, so their construction stays out of each timed call.
    static const KXSensorSerializer2 sensorSerializer;
    static const KXRuleSerializer3 ruleSerializer;
    auto sensorsJson = objectFromJSONString(replies().sensors);
    auto rulesJson = objectFromJSONString(replies().rules);
    // Both list parses report into the same error slot.
    std::shared_ptr<KXParseError> error;
    auto sensors = sensorSerializer.parseSensorList(*sensorsJson, &error);
    auto rules = ruleSerializer.parseRulesList(*rulesJson, &error);
    benchmark::DoNotOptimize(sensors);
    benchmark::DoNotOptimize(rules);
    // The total count of parsed items, with a null list counting as 0. The intact replies give 60
    // + 50 = 110.
    return (sensors ? sensors->size() : 0) + (rules ? rules->size() : 0);
}

void BM_PlainJsonParse(benchmark::State& state) {
    for (auto _ : state) plainParse();
    // Both benchmarks report the same byte count per iteration (sensors plus rules text), so their
    // bytes/s figures compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(
        state.iterations() * (replies().sensors.size() + replies().rules.size())));
}
BENCHMARK(BM_PlainJsonParse);

void BM_SensorsAndRulesToModel(benchmark::State& state) {
    std::size_t count = 0;
    for (auto _ : state) count = modelParse();
    // Only the count from the last iteration is checked.
    if (count != 110) state.SkipWithError("the replies did not give 60 sensors and 50 rules");
    state.SetBytesProcessed(static_cast<std::int64_t>(
        state.iterations() * (replies().sensors.size() + replies().rules.size())));
}
BENCHMARK(BM_SensorsAndRulesToModel);

// The parts of the model path: the repairing read alone, and each list parse from an
// already read value.
void BM_RepairingReadOnly(benchmark::State& state) {
    // Times only the repairing read of both replies, the first step of modelParse.
    for (auto _ : state) {
        auto sensors = objectFromJSONString(replies().sensors);
        auto rules = objectFromJSONString(replies().rules);
        benchmark::DoNotOptimize(sensors);
        benchmark::DoNotOptimize(rules);
    }
}
BENCHMARK(BM_RepairingReadOnly);

void BM_SensorListOnly(benchmark::State& state) {
    const KXSensorSerializer2 serializer;
    // The read happens outside the loop, so only parseSensorList is timed. A null error pointer is
    // passed.
    auto value = objectFromJSONString(replies().sensors);
    for (auto _ : state) benchmark::DoNotOptimize(serializer.parseSensorList(*value, nullptr));
}
BENCHMARK(BM_SensorListOnly);

void BM_RuleListOnly(benchmark::State& state) {
    const KXRuleSerializer3 serializer;
    // Same as the sensor case: the rules value is read once, and each iteration times
    // parseRulesList alone.
    auto value = objectFromJSONString(replies().rules);
    for (auto _ : state) benchmark::DoNotOptimize(serializer.parseRulesList(*value, nullptr));
}
BENCHMARK(BM_RuleListOnly);

// Interleaved rounds of both paths; the median ratio of model to plain.
void printRatio() {
    // The model path is passed first and the plain parse second, matching the "model / plain"
    // ratio in the printout. The model lambda drops its count.
    const double ratio = kx_bench::medianRatioOfInterleavedRounds(
        9, 100, [] { (void)modelParse(); }, plainParse);
    std::printf("sensors+rules to model / plain JSON parse: %.2f (goal <= 1.5; %zu + %zu bytes)\n",
                ratio, replies().sensors.size(), replies().rules.size());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the registered benchmarks and Shutdown, so the ratio line is always the last
    // output.
    printRatio();
    return 0;
}
