// Hostile plain text through the UI layer's text layout, as labels, text views and the feedback
// list lay out messages from the service: each shape about 900 KB with Cairo's font metrics,
// wrapped in a wide (320) and a narrow (40) column, and cut to one and to two truncated lines as
// a list cell shows a message. Beside it, in the same iterations, the baseline: the metrics
// measuring the same bytes once, the least any layout of them costs. The goals: every case
// under 0.5 s, and at most 10 times the one measurement.
//
//   prose      "word " repeated: the ordinary case
//   word       one word of 900,000 letters
//   ideographs a line break allowed between every two characters
//   joiners    U+2060 WORD JOINER: no width and no break opportunity
//   marks      one letter under 450,000 combining accents: one composed character
//   lines      "a\n" repeated: a paragraph per character
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/RateRatio.h"
#include "ui/TextLayout.h"
#include "ui/cairo/Install.h"

namespace {

constexpr std::size_t kSize = 900000;

const std::vector<std::pair<std::string, std::string>>& shapes() {
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"prose", kx_bench::repeated("word ", kSize)},
        {"word", std::string(kSize, 'x')},
        {"ideographs", kx_bench::repeated("\u6f22", kSize)},
        {"joiners", kx_bench::repeated("\u2060", kSize)},
        {"marks", "a" + kx_bench::repeated("\u0301", kSize)},
        {"lines", kx_bench::repeated("a\n", kSize)},
    };
    return all;
}

struct Case {
    const char* name;
    double width;
    int numberOfLines;
    ui::LineBreakMode mode;
};

constexpr Case kCases[] = {
    {"wrap 320", 320, 0, ui::LineBreakMode::WordWrap},
    {"wrap 40", 40, 0, ui::LineBreakMode::WordWrap},
    {"chars 320", 320, 0, ui::LineBreakMode::CharWrap},
    {"one line", 320, 1, ui::LineBreakMode::TruncatingTail},
    {"one line, middle", 320, 1, ui::LineBreakMode::TruncatingMiddle},
    {"two lines", 320, 2, ui::LineBreakMode::TruncatingTail},
};

std::map<std::string, kx_bench::PairedMedians>& results() {
    static std::map<std::string, kx_bench::PairedMedians> all;
    return all;
}

void BM_LayoutBesideOneMeasure(benchmark::State& state, const std::string& label,
                               const std::string& bytes, const Case& c) {
    const ui::Font font = ui::Font::systemFontOfSize(15);
    std::size_t lines = 0;
    results()[label] = kx_bench::runPairedMedians(
        state,
        [&] {
            return kx_bench::threadCpuMicrosecondsOf([&] {
                ui::TextLayout layout =
                    ui::layoutText(bytes, font, c.width, c.numberOfLines, c.mode);
                lines = layout.lines.size();
                benchmark::DoNotOptimize(layout);
            });
        },
        [&] {
            return kx_bench::threadCpuMicrosecondsOf(
                [&] { benchmark::DoNotOptimize(font.widthOfText(bytes)); });
        },
        "layout", "measure");
    state.counters["lines"] = static_cast<double>(lines);
}

}  // namespace

int main(int argc, char** argv) {
    ui::cairo::install();
    for (const auto& [name, bytes] : shapes()) {
        for (const Case& c : kCases) {
            const std::string label = name + ", " + c.name;
            benchmark::RegisterBenchmark(
                ("BM_LayoutBesideOneMeasure/" + name + "/" + c.name).c_str(),
                [label, &bytes, &c](benchmark::State& state) {
                    BM_LayoutBesideOneMeasure(state, label, bytes, c);
                })
                ->Iterations(5)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    if (!kx_bench::runBenchmarks(argc, argv)) return 1;
    kx_bench::printPairedResults(results(), "one measure", 10, "case", 500);
    return 0;
}
