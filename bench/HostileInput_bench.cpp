// Hostile replies and files against the repairs and caps that face outside input: each case at
// three sizes (doubling), so the printed growth shows linear time (Google Benchmark fits the
// complexity: "BigO" lines, and the time per item stays flat). A plain JSON parse of the same
// text runs beside the repairs as the baseline an ordinary reply costs.
//
//   plus-sign repair     {"m0":+1,"m1":+1,...}          20k, 40k, 80k members
//   key masking          a reply repeating the user name  256 KiB, 512 KiB, 1 MiB
//   decimal fix          one run of digits                 10k, 20k, 40k digits
//   property list DAG    arrays referring twice below      22 levels (refused)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Json.h"
#include "platform/PropertyList.h"
#include "sdk/CLIPWrapper/KXCLIPWrapper.h"
#include "sdk/model/SecretMasking.h"
#include "sdk/model/StringJSON.h"

namespace {

std::string plusSignMembers(std::int64_t members) {
    std::string text = "{";
    for (std::int64_t i = 0; i < members; ++i) {
        if (i > 0) text += ',';
        text += "\"m" + std::to_string(i) + "\":+1";
    }
    return text + "}";
}

void BM_PlusSignRepair(benchmark::State& state) {
    const std::string text = plusSignMembers(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(filterInvalidJson(text));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlusSignRepair)->Arg(20000)->Arg(40000)->Arg(80000)->Complexity(benchmark::oN);

void BM_PlainParseBaseline(benchmark::State& state) {
    const std::string text = filterInvalidJson(plusSignMembers(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(pf::json::read(text));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainParseBaseline)->Arg(20000)->Arg(40000)->Arg(80000)->Complexity(benchmark::oN);

void BM_KeyMasking(benchmark::State& state) {
    const std::string key = "c0ffee0user0token";
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += "/api/" + key + " ";
    const std::vector<std::string> secrets = secretSpellings(key);
    for (auto _ : state) {
        benchmark::DoNotOptimize(maskSecrets(maskUserNameInApiPaths(text), secrets));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeyMasking)->Arg(256 << 10)->Arg(512 << 10)->Arg(1 << 20)->Complexity(benchmark::oN);

void BM_DecimalFix(benchmark::State& state) {
    const std::string text = "{\"x\": " + std::string(state.range(0), '7') + "}";
    for (auto _ : state) benchmark::DoNotOptimize(KXCLIPWrapper::jsonDecimalFix(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecimalFix)->Arg(10000)->Arg(20000)->Arg(40000)->Complexity(benchmark::oN);

void BM_SharedLevelsPropertyListRefused(benchmark::State& state) {
    // 22 arrays, each referring twice to the next, over one string: 131 bytes, 4 M nodes.
    const int levels = 22;
    std::string bytes = "bplist00";
    std::vector<std::size_t> offsets;
    for (int i = 0; i < levels; ++i) {
        offsets.push_back(bytes.size());
        bytes += '\xa2';
        bytes += static_cast<char>(i + 1);
        bytes += static_cast<char>(i + 1);
    }
    offsets.push_back(bytes.size());
    bytes += "\x51x";
    const std::size_t table = bytes.size();
    for (std::size_t offset : offsets) bytes += static_cast<char>(offset);
    bytes += std::string(6, '\0');
    bytes += '\x01';
    bytes += '\x01';
    auto appendBigEndian = [&bytes](std::uint64_t n) {
        for (int i = 7; i >= 0; --i) bytes += static_cast<char>(n >> (8 * i));
    };
    appendBigEndian(offsets.size());
    appendBigEndian(0);
    appendBigEndian(table);
    for (auto _ : state) {
        auto value = pf::plist::read(bytes);
        if (value) state.SkipWithError("the list was not refused");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_SharedLevelsPropertyListRefused);

}  // namespace

BENCHMARK_MAIN();
