// The analytics session's heavy paths, each beside a bare baseline in the same run:
//  - the session report of the worst session the limits allow (1000 events with 10 parameters of
//    255 characters each, 10 errors), beside copying the same number of bytes into a buffer;
//  - the CRC-32 over 1 MiB, beside a plain byte sum over the same buffer;
//  - rewriting the running-session file of a 1000-event session, beside writing the same number
//    of bytes through the same atomic file write.
// The program ends with one line per path: both times and their ratio. Goals: report <= 30 ms,
// CRC >= 300 MB/s, session file <= 50 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>

#include "analytics/session/TallyAutoIncrement.h"
#include "analytics/session/TallySession.h"
#include "analytics/support/TallyGlobalVariableStorage.h"
#include "analytics/support/TallyUtil.h"
#include "platform/FileManager.h"
#include "platform/KeyedArchiver.h"
#include "testing/TemporaryContainer.h"

namespace {

// A container of its own for the session's files, removed at exit.
struct Container {
    Container() {
        if (folder.create("tally-bench")) path = folder.path();
        pf::FileManager::setContainerDirectory(path + "/container");
        TallySession::registerClasses();
        TallyUtil::setLogLevel(0);
        TallyGlobalVariableStorage::sharedInstance()->setApiKey("BENCHKEY");
    }
    kxtest::TemporaryContainer folder;
    std::string path;
};

Container& container() {
    static Container shared;
    return shared;
}

std::shared_ptr<TallySession> worstSession() {
    container();
    auto session = TallySession::sessionWithApiKey("BENCHKEY", pf::Date::now());
    pf::Dictionary parameters;
    for (int i = 0; i < 10; ++i) {
        parameters["parameter" + std::to_string(i)] = pf::Value(std::string(255, 'a' + i));
    }
    for (int i = 0; i < 1000; ++i)
        session->recordEvent("event" + std::to_string(i % 100), parameters);
    for (int i = 0; i < 10; ++i) {
        session->recordErrorMessageExceptionStringErrorType("error", std::string(255, 'e'),
                                                            std::string(255, 'x'), 1, {});
    }
    return session;
}

void BM_ReportOfTheWorstSession(benchmark::State& state) {
    auto session = worstSession();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto report = session->dataForSessions({session});
        bytes = report ? report->size() : 0;
        benchmark::DoNotOptimize(report);
    }
    state.counters["report_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReportOfTheWorstSession)->Unit(benchmark::kMillisecond);

void BM_CopyingTheReportsBytes(benchmark::State& state) {
    auto session = worstSession();
    const pf::Data report = *session->dataForSessions({session});
    for (auto _ : state) {
        pf::Data copy;
        copy.insert(copy.end(), report.begin(), report.end());
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyingTheReportsBytes)->Unit(benchmark::kMillisecond);

const pf::Data& megabyte() {
    static const pf::Data data = [] {
        pf::Data bytes(1 << 20);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
        return bytes;
    }();
    return data;
}

void BM_Checksum(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(TallyUtil::dataChecksum(megabyte()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(megabyte().size()));
}
BENCHMARK(BM_Checksum)->Unit(benchmark::kMicrosecond);

void BM_ByteSum(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            std::accumulate(megabyte().begin(), megabyte().end(), std::uint32_t{0}));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(megabyte().size()));
}
BENCHMARK(BM_ByteSum)->Unit(benchmark::kMicrosecond);

void BM_RewritingTheSessionFile(benchmark::State& state) {
    auto session = worstSession();
    for (auto _ : state) session->saveToDisk();
    state.counters["file_bytes"] = static_cast<double>(
        pf::FileManager::attributesOfItem(TallySession::currentSessionFilePath())->size);
}
BENCHMARK(BM_RewritingTheSessionFile)->Unit(benchmark::kMillisecond);

// The archive alone, to tell its share of the rewrite from the file write's.
void BM_ArchivingTheSession(benchmark::State& state) {
    auto session = worstSession();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pf::KeyedArchiver::archivedDataWithRootObject(session));
    }
}
BENCHMARK(BM_ArchivingTheSession)->Unit(benchmark::kMillisecond);

void BM_WritingAsManyBytes(benchmark::State& state) {
    auto session = worstSession();
    session->saveToDisk();
    const std::string path = TallySession::currentSessionFilePath();
    const pf::Data bytes = *pf::FileManager::readFile(path);
    for (auto _ : state) pf::FileManager::writeFileAtomically(path + ".bare", bytes);
}
BENCHMARK(BM_WritingAsManyBytes)->Unit(benchmark::kMillisecond);

// Keeps each run's real time per iteration (ms) while printing as usual.
class TimeKeeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            times[run.benchmark_name()] = run.GetAdjustedRealTime() /
                                          (run.time_unit == benchmark::kMicrosecond ? 1000.0 : 1.0);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // milliseconds
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TimeKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto line = [&](const char* what, const char* run, const char* baseline, const char* name) {
        auto a = reporter.times.find(run);
        auto b = reporter.times.find(baseline);
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
        std::printf("%s %.3f ms, %s %.3f ms, ratio %.1f\n", what, a->second, name, b->second,
                    a->second / b->second);
    };
    line("report of the worst session", "BM_ReportOfTheWorstSession", "BM_CopyingTheReportsBytes",
         "copying its bytes");
    line("session file rewrite", "BM_RewritingTheSessionFile", "BM_WritingAsManyBytes",
         "bare atomic write of as many bytes");
    auto crc = reporter.times.find("BM_Checksum");
    auto sum = reporter.times.find("BM_ByteSum");
    if (crc != reporter.times.end() && sum != reporter.times.end() && crc->second > 0) {
        std::printf("CRC-32 %.0f MB/s, byte sum %.0f MB/s, ratio %.2f\n",
                    1.048576 / crc->second * 1000, 1.048576 / sum->second * 1000,
                    sum->second / crc->second);
    }
    container();
    return 0;
}
