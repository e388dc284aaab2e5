// Hostile feedback messages through the attributed label, as the feedback list shows them: each
// shape about 900 KB (ending in a line with a link), set as the text of a label that detects
// every kind of link, sized for a 300-point column in Cairo's font metrics, drawn (onto a canvas
// that only counts, so the label's own work is measured) and tapped on the link of its last
// line, each step from the state the cell would be in. Beside each step, in the same iterations,
// the baseline: the UI layer's plain layout of the same bytes in the same width. The goals: every
// step under 0.5 s, and at most 5 times the plain layout. `--bytes=N` sets the size of the shapes
// (to see how a step grows).
//
//   prose      "word " repeated: the ordinary case
//   word       one word of letters
//   spaces     only spaces
//   urls       web addresses glued together
//   links      "www." names separated by spaces: a link every 19 bytes
//   www        "www." repeated (one name so long that the regular expression engine's
//              backtracking stack runs out: detection gives up on it and goes on after it)
//   ats        "@" repeated
//   phones     "+31 20 555 0134 " repeated: a phone number every 16 bytes
//   dashes     "x-" repeated: one long hyphenated word
//   marks      one letter under combining accents
//   joiners    U+200D ZERO WIDTH JOINER repeated
//   lines      "a\n" repeated
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/RateRatio.h"
#include "reporting/text/RPTAttributedLabel.h"
#include "ui/Canvas.h"
#include "ui/TextLayout.h"
#include "ui/Window.h"
#include "ui/cairo/Install.h"

namespace {

std::size_t shapeSize = 900000;
constexpr double kWidth = 300;
constexpr const char* kTail = "\nwww.kx.example.org";

std::string repeated(std::string_view piece, std::size_t size) {
    std::string out;
    out.reserve(size + piece.size() + 32);
    while (out.size() < size) out += piece;
    return out + kTail;
}

const std::vector<std::pair<std::string, std::string>>& shapes() {
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"prose", repeated("word ", shapeSize)},
        {"word", repeated("x", shapeSize)},
        {"spaces", repeated(" ", shapeSize)},
        {"urls", repeated("https://kx.example.com/a", shapeSize)},
        {"links", repeated("www.kx.example.org ", shapeSize)},
        {"www", repeated("www.", shapeSize)},
        {"ats", repeated("@", shapeSize)},
        {"phones", repeated("+31 20 555 0134 ", shapeSize)},
        {"dashes", repeated("x-", shapeSize)},
        {"marks", "a" + repeated("\u0301", shapeSize)},
        {"joiners", repeated("\u200d", shapeSize)},
        {"lines", repeated("a\n", shapeSize)},
    };
    return all;
}

// Takes every drawing call and keeps only their number.
class CountingCanvas : public ui::Canvas {
public:
    void saveGState() override {}
    void restoreGState() override {}
    void concatCTM(const ui::AffineTransform&) override {}
    void clipToRect(const ui::Rect&) override {}
    void clipToPath(const ui::BezierPath&) override {}
    void beginTransparencyLayer(double) override {}
    void endTransparencyLayer() override {}
    void fillRect(const ui::Rect&, const ui::Color&) override { ++calls; }
    void fillPath(const ui::BezierPath&, const ui::Color&) override { ++calls; }
    void strokePath(const ui::BezierPath&, const ui::Color&, double) override { ++calls; }
    void drawImage(const ui::Image&, const ui::Rect&, const ui::Rect&, ui::ImageFilter) override {
        ++calls;
    }
    void drawTextLine(std::string_view text, ui::Point, const ui::Font&,
                      const ui::Color&) override {
        ++calls;
        bytes += text.size();
    }
    void drawLinearGradient(const std::vector<ui::Color>&, const std::vector<double>&, ui::Point,
                            ui::Point) override {
        ++calls;
    }
    std::size_t calls = 0;
    std::size_t bytes = 0;
};

// The calling thread's CPU time: both sides run on it, and the machine may be shared.
double microsecondsOf(const std::function<void()>& work) {
    const double start = kx_bench::threadCpuSeconds();
    work();
    return (kx_bench::threadCpuSeconds() - start) * 1e6;
}

std::map<std::string, kx_bench::PairedMedians>& results() {
    static std::map<std::string, kx_bench::PairedMedians> all;
    return all;
}

enum class Step { SetText, Size, Draw, Tap };
constexpr std::pair<Step, const char*> kSteps[] = {
    {Step::SetText, "set text"}, {Step::Size, "size"}, {Step::Draw, "draw"}, {Step::Tap, "tap"}};

// A label as the feedback list cell makes it, holding the text and as tall as it needs.
std::shared_ptr<RPTAttributedLabel> makeLabel(const std::string& bytes) {
    auto label = std::make_shared<RPTAttributedLabel>();
    label->setFont(ui::Font::systemFontOfSize(15));
    label->setNumberOfLines(0);
    label->setTextAlignment(ui::TextAlignment::Left);
    label->setDataDetectorTypes(RPTAttributedLabel::kDetectAll);
    label->setText(bytes);
    label->setFrame(ui::Rect(0, 0, kWidth, label->sizeThatFits({kWidth, 0}).height));
    return label;
}

void BM_LabelBesidePlainLayout(benchmark::State& state, const std::string& label,
                               const std::string& bytes, Step step) {
    const ui::Font font = ui::Font::systemFontOfSize(15);
    auto view = makeLabel(bytes);
    // The link on the last line, at its first character.
    const ui::Point onLink(3, view->bounds().height() - font.lineHeight() / 2);
    struct Delegate : RPTAttributedLabelDelegate {
        bool attributedLabelDidSelectLinkWithURL(RPTAttributedLabel&,
                                                 const std::string& url) override {
            selected = url;
            return true;
        }
        std::string selected;
    };
    auto delegate = std::make_shared<Delegate>();
    view->setDelegate(delegate);
    CountingCanvas canvas;
    std::size_t lines = 0;
    results()[label] = kx_bench::runPairedMedians(
        state,
        [&] {
            // Each step starts where the list cell would: a new text has no layout yet, and
            // a tap comes after a draw.
            view->setText(std::string());
            if (step != Step::SetText) view->setText(bytes);
            if (step == Step::Tap) {
                ui::ScopedCurrentCanvas current(&canvas);
                view->drawTextInRect(view->bounds());
            }
            delegate->selected.clear();
            const double us = microsecondsOf([&] {
                switch (step) {
                    case Step::SetText:
                        view->setText(bytes);
                        break;
                    case Step::Size:
                        benchmark::DoNotOptimize(view->sizeThatFits({kWidth, 0}));
                        break;
                    case Step::Draw: {
                        ui::ScopedCurrentCanvas current(&canvas);
                        view->drawTextInRect(view->bounds());
                        break;
                    }
                    case Step::Tap: {
                        const ui::TouchSet touches{ui::Window::makeTouch(onLink, 1, 0)};
                        view->touchesBegan(touches, ui::Event());
                        view->touchesEnded(touches, ui::Event());
                        break;
                    }
                }
            });
            // A text without links ("spaces", say) is tapped all the same.
            if (step == Step::Tap && !view->links().empty() &&
                delegate->selected != "http://www.kx.example.org") {
                return -1.0;
            }
            return us;
        },
        [&] {
            return microsecondsOf([&] {
                ui::TextLayout layout = ui::layoutText(bytes, font, kWidth);
                lines = layout.lines.size();
                benchmark::DoNotOptimize(layout);
            });
        },
        "label", "plain");
    state.counters["links"] = static_cast<double>(view->links().size());
    state.counters["plain_lines"] = static_cast<double>(lines);
    state.counters["draw_calls"] = static_cast<double>(canvas.calls);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--bytes=", 8) == 0) {
            shapeSize = std::strtoul(argv[i] + 8, nullptr, 10);
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            --i;
        }
    }
    ui::cairo::install();
    for (const auto& [name, bytes] : shapes()) {
        for (const auto& [step, stepName] : kSteps) {
            const std::string label = name + ", " + stepName;
            benchmark::RegisterBenchmark(
                ("BM_LabelBesidePlainLayout/" + name + "/" + stepName).c_str(),
                [label, &bytes, step](benchmark::State& state) {
                    BM_LabelBesidePlainLayout(state, label, bytes, step);
                })
                ->Iterations(3)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    if (!kx_bench::runBenchmarks(argc, argv)) return 1;
    kx_bench::printPairedResults(results(), "plain layout", 5, "step", 500);
    return 0;
}
