// The crash-reporting SDK's two costs a user waits for. (1) The text crash log of a large report
// (50 threads of 100 frames, 400 images; goal: at most 20 ms), beside the capture engine's own
// text formatter on the same decoded report. (2) The crash manager's start with a report left by
// a crashed run (goal: at most 30 ms): the conversion into a stored report with its meta data,
// beside the bare decode of the same bytes. Run unpinned; the last lines give both medians
// against their goals.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/RateRatio.h"
#include "crashcapture/CECrashReport.h"
#include "crashcapture/CECrashReportTextFormatter.h"
#include "crashcapture/CECrashReporter.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/FileManager.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "reporting/RPTReporterManager.h"
#include "reporting/base/RPTHelper.h"
#include "reporting/crash/RPTCrashManager.h"
#include "reporting/crash/RPTCrashReportTextFormatter.h"
#include "testing/TemporaryContainer.h"
#include "testing/crashcapture/TestReport.h"

namespace {

using namespace cecrash::testing;
using Clock = std::chrono::steady_clock;
constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";
constexpr const char* kAppPath = "/var/containers/Bundle/Application/X/KX.app/PlugIns/Widget.appex";

// 50 threads of 100 frames and 400 images: the executable, 19 frameworks of the app and 380
// system libraries; frames spread over them, a quarter without a symbol.
const std::vector<std::uint8_t>& reportBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        TestReport r;
        r.timestamp = 1704067200;
        r.identifier = "com.kx.widget.today";
        r.version = "42";
        r.osBuild = "13E238";
        r.machine = TestMachine{.model = "iPhone8,1", .processor = TestProcessor{1, 0x100000C, 0}};
        r.process = TestProcess{.name = "Widget",
                                .id = 812,
                                .path = std::string(kAppPath) + "/Widget",
                                .parentName = "launchd",
                                .parentId = 1};
        r.uuid = std::vector<std::uint8_t>(16, 0xab);
        for (std::uint32_t i = 0; i < 400; ++i) {
            std::string name =
                i == 0   ? std::string(kAppPath) + "/Widget"
                : i < 20 ? std::string(kAppPath) + "/Frameworks/Kit" + std::to_string(i) +
                               ".framework/Kit" + std::to_string(i)
                         : "/usr/lib/system/libsystem_module_" + std::to_string(i) + ".dylib";
            r.images.push_back({.base = 0x100000000ull + i * 0x100000ull,
                                .size = 0x80000,
                                .name = std::move(name),
                                .uuid = std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i)),
                                .codeType = TestProcessor{1, 0x100000C, 0}});
        }
        for (std::uint32_t t = 0; t < 50; ++t) {
            TestThread thread{.number = t, .crashed = t == 3};
            for (std::uint32_t f = 0; f < 100; ++f) {
                const std::uint64_t image = (t * 100 + f) * 7 % 400;
                const std::uint64_t pc = 0x100000000ull + image * 0x100000ull + 0x1234 + f * 4;
                std::optional<std::string> symbol;
                if (f % 4 != 0)
                    symbol = "_function_" + std::to_string(f) + "_in_" + std::to_string(image);
                thread.frames.push_back({.pc = pc, .symbol = symbol, .start = pc - 0x34});
            }
            for (int g = 0; g < 33; ++g) {
                thread.registers.push_back(
                    {"x" + std::to_string(g), 0x7ff000u + static_cast<unsigned>(g)});
            }
            r.threads.push_back(std::move(thread));
        }
        r.exception = TestException{"NSInvalidArgumentException",
                                    "unrecognized selector",
                                    {{0x100000404, std::nullopt, 0}}};
        return packReport(r);
    }();
    return bytes;
}

const RPTCECrashReport& decodedReport() {
    static const auto report = RPTCECrashReport::initWithData(reportBytes(), nullptr);
    return *report;
}

// A container with the widget's bundle, the SDK's caches forgotten, and a virtual clock that
// never moves, so the delayed sending never starts (and nothing leaves the machine).
struct Setup {
    Setup() {
        if (folder.create("kx-rpt-bench")) dir = folder.path();
        pf::FileManager::setContainerDirectory(dir + "/container");
        const std::string bundleDir = dir + "/Widget.appex";
        std::filesystem::create_directories(bundleDir);
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
            bundleDir, pf::Value(pf::Dictionary{{"CFBundleIdentifier", "com.kx.widget.today"},
                                                {"CFBundleVersion", "42"},
                                                {"CFBundleExecutable", "Widget"}})));
        reset();
        RPTCrashManager::setCaptureEnabledForTesting(false);  // no signal handlers
    }
    ~Setup() {
        reset();
        pf::Bundle::setMainBundle(nullptr);
        pf::FileManager::setContainerDirectory(std::nullopt);
    }
    static void reset() {
        pf::Keychain::resetForTesting();
        pf::UserDefaults::resetForTesting();
        pf::Device::resetForTesting();
        rpt_resetForTesting();
        RPTCrashManager::resetProcessStateForTesting();
        RPTReporterManager::resetSharedForTesting();
    }
    kxtest::TemporaryContainer folder;
    std::string dir;
    std::shared_ptr<pf::VirtualClock> clock = std::make_shared<pf::VirtualClock>();
    pf::ScopedClock useClock{clock};
};

kx_bench::PairedMedians formatting;
kx_bench::PairedMedians starting;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Each iteration formats the report with both formatters, taking turns at going first.
void BM_CrashLogBesideEngineFormatter(benchmark::State& state) {
    const RPTCECrashReport& report = decodedReport();
    formatting = kx_bench::runPairedMedians(
        state,
        [&] {
            const auto start = Clock::now();
            std::string text = RPTCrashReportTextFormatter::stringValueForCrashReport(
                report, std::string("a5c1d3e7-reporter-key"));
            benchmark::DoNotOptimize(text.data());
            return text.empty() ? -1.0 : microsecondsSince(start);
        },
        [&] {
            const auto start = Clock::now();
            std::string text = RPTCECrashReportTextFormatter::stringValueForCrashReport(
                report, cecrash::CECrashReportTextFormat::iOS);
            benchmark::DoNotOptimize(text.data());
            return text.empty() ? -1.0 : microsecondsSince(start);
        },
        "crash_log", "engine_text");
}
BENCHMARK(BM_CrashLogBesideEngineFormatter)->UseManualTime()->Unit(benchmark::kMillisecond);

// One start of a fresh crash manager with the capture of a crashed run waiting; the stored
// report is cleared afterwards, untimed.
double startWithPendingReport() {
    Setup::reset();
    RPTCrashManager::setCaptureEnabledForTesting(false);
    const std::string pending =
        RPTCECrashReporter::initWithConfiguration(RPTCECrashReporterConfig(0, 0))
            ->crashReportPath();
    std::filesystem::create_directories(std::filesystem::path(pending).parent_path());
    const auto& bytes = reportBytes();
    if (!pf::FileManager::writeFileAtomically(pending, pf::Data(bytes.begin(), bytes.end())))
        return -1;
    auto manager = RPTCrashManager::create(kAppId, false);
    manager->setCrashManagerStatus(RPTCrashManagerStatusAutoSend);

    const auto start = Clock::now();
    manager->startManager();
    const double elapsed = microsecondsSince(start);

    const bool converted = manager->didCrashInLastSession() && manager->hasPendingCrashReport() &&
                           !pf::FileManager::fileExists(pending);
    const std::string crashes = manager->crashesDir();
    manager.reset();
    std::filesystem::remove_all(crashes);
    return converted ? elapsed : -1;
}

double bareDecode() {
    const auto start = Clock::now();
    auto report = RPTCECrashReport::initWithData(reportBytes(), nullptr);
    benchmark::DoNotOptimize(report);
    return report ? microsecondsSince(start) : -1;
}

void BM_StartManagerWithPendingReportBesideDecode(benchmark::State& state) {
    Setup s;
    starting = kx_bench::runPairedMedians(state, startWithPendingReport, bareDecode,
                                          "start_manager", "decode");
}
BENCHMARK(BM_StartManagerWithPendingReportBesideDecode)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    std::printf("report: %zu bytes, 50 threads x 100 frames, 400 images\n", reportBytes().size());
    if (!kx_bench::runBenchmarks(argc, argv)) return 1;
    kx_bench::printPairedMedians("crash log of the report", "the engine's text formatter",
                                 formatting);
    std::printf("crash log: median %.2f ms (goal <= 20 ms)\n", formatting.measured / 1000);
    kx_bench::printPairedMedians("startManager with a pending report", "bare decode", starting);
    std::printf("startManager with a pending report: median %.2f ms (goal <= 30 ms)\n",
                starting.measured / 1000);
    return 0;
}
