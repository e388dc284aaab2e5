// Hostile HTML from bytes to laid-out lines: each shape about 900 KB, read by HTMLDocument and
// laid out in a wide (320) and a narrow (40) page with Cairo's font metrics, as the update and
// feedback screens show release notes and messages. Beside it, in the same iterations, the
// baseline: the UI layer's plain text layout of the same bytes in the same text width. The goals:
// every shape under 0.5 s, and at most 3 times the plain layout. Also printed: the floor, what
// it costs to put the same number of one-character fragments into fresh memory (a narrow page
// gives a line, and so a fragment, per character; on a machine with dear page faults that
// memory is most of the layout's time).
//
//   ampersands       '&' 900,000 times
//   brackets         '<' 900,000 times
//   word             one word of 900,000 letters
//   references       "&#12345" repeated (no ';')
//   paragraphs       "<p>a" 200,000 times
//   prose            "word " repeated: the ordinary case
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/RateRatio.h"
#include "ui/HTMLDocument.h"
#include "ui/TextLayout.h"
#include "ui/cairo/Install.h"

namespace {

constexpr std::size_t kSize = 900000;

const std::vector<std::pair<std::string, std::string>>& shapes() {
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"ampersands", std::string(kSize, '&')},
        {"brackets", std::string(kSize, '<')},
        {"word", std::string(kSize, 'x')},
        {"references", kx_bench::repeated("&#12345", kSize)},
        {"paragraphs", kx_bench::repeated("<p>a", 800000)},
        {"prose", kx_bench::repeated("word ", kSize)},
    };
    return all;
}

struct Result {
    kx_bench::PairedMedians medians;
    double floor = 0;  // microseconds
};

std::map<std::string, Result>& results() {
    static std::map<std::string, Result> all;
    return all;
}

// Median time of filling a new list with that many one-character fragments.
double fragmentFloor(std::size_t count) {
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
        times.push_back(kx_bench::threadCpuMicrosecondsOf([&] {
            std::vector<ui::HTMLFragment> fragments;
            fragments.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                fragments.push_back({ui::Rect(16, 16 + 15.0 * static_cast<double>(i), 7, 15),
                                     static_cast<std::uint32_t>(i), 1, 0});
            }
            benchmark::DoNotOptimize(fragments);
        }));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_HTMLBesidePlainLayout(benchmark::State& state, const std::string& name,
                              const std::string& bytes, double width) {
    const ui::HTMLStyle style;
    const ui::Font font = ui::Font::systemFontOfSize(style.fontSize);
    const double textWidth = width - 2 * (style.bodyMargin + style.bodyPadding);
    std::size_t fragments = 0;
    std::size_t lines = 0;
    auto medians = kx_bench::runPairedMedians(
        state,
        [&] {
            return kx_bench::threadCpuMicrosecondsOf([&] {
                ui::HTMLLayout layout = ui::HTMLDocument::parse(bytes).layout(width, style);
                fragments = layout.fragments.size();
                benchmark::DoNotOptimize(layout);
            });
        },
        [&] {
            return kx_bench::threadCpuMicrosecondsOf([&] {
                ui::TextLayout layout = ui::layoutText(bytes, font, textWidth);
                lines = layout.lines.size();
                benchmark::DoNotOptimize(layout);
            });
        },
        "html", "plain");
    state.counters["fragments"] = static_cast<double>(fragments);
    state.counters["plain_lines"] = static_cast<double>(lines);
    results()[name + " at " + std::to_string(static_cast<int>(width))] = {medians,
                                                                          fragmentFloor(fragments)};
}

}  // namespace

int main(int argc, char** argv) {
    ui::cairo::install();
    for (const auto& [name, bytes] : shapes()) {
        for (double width : {320.0, 40.0}) {
            benchmark::RegisterBenchmark(
                ("BM_HTMLBesidePlainLayout/" + name + "/" + std::to_string(int(width))).c_str(),
                [&name, &bytes, width](benchmark::State& state) {
                    BM_HTMLBesidePlainLayout(state, name, bytes, width);
                })
                ->Iterations(5)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    if (!kx_bench::runBenchmarks(argc, argv)) return 1;
    double worst = 0;
    double slowest = 0;
    for (const auto& [name, result] : results()) {
        const std::string label = "html " + name;
        const kx_bench::PairedMedians& medians = result.medians;
        kx_bench::printPairedMedians(label.c_str(), "plain layout", medians, 3);
        std::printf("  floor: its fragments into fresh memory %.1f ms\n", result.floor / 1000);
        if (medians.baseline > 0) worst = std::max(worst, medians.measured / medians.baseline);
        slowest = std::max(slowest, medians.measured);
    }
    if (!results().empty()) {
        std::printf("worst ratio %.2f (goal <= 3); slowest shape %.0f ms (goal < 500 ms)\n", worst,
                    slowest / 1000);
    }
    return 0;
}
