// The beta update screen rebuilt for a list of 50 builds with 2 KB of release notes each, as it
// is on every change of the list: cells made, each page parsed from its HTML and laid out with
// Cairo's font metrics, measured after the turn, the table reloaded with the measured heights.
// Beside it the bare baseline: the same notes as plain text laid out by the UI layer's text
// layout in the same width. The goal is at most 50 ms a rebuild.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "bench/RateRatio.h"
#include "platform/Bundle.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "reporting/update/RPTUpdateManager.h"
#include "reporting/update/RPTUpdateViewController.h"
#include "testing/TemporaryContainer.h"
#include "ui/Application.h"
#include "ui/TextLayout.h"
#include "ui/Window.h"
#include "ui/cairo/Install.h"

namespace {

constexpr int kBuilds = 50;

// About 2 KB of notes: paragraphs, a list, emphasis and entities.
std::string notes(int build) {
    std::string text =
        pf::format("<p><b>Build %d</b> brings these changes &amp; fixes:</p><ul>", build);
    while (text.size() < 1900) {
        text +=
            "<li>Scenes recall faster on bridges with many lights; <em>groups</em> keep their "
            "order after a restart and the widget shows the active tile again.</li>";
    }
    return text + "</ul><p>Thanks for testing!</p>";
}

std::string plain(const std::string& html) {
    std::string out;
    bool inTag = false;
    for (char c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            out += c;
    }
    return out;
}

RPTAppVersionList builds(int generation) {
    RPTAppVersionList list;
    for (int i = 0; i < kBuilds; ++i) {
        auto info = std::make_shared<RPTAppVersionMetaInfo>();
        info->name = "Lights";
        info->version = std::to_string(200 - i);
        info->shortVersion = pf::format("2.%d", 200 - i);
        info->notes = notes(200 - i + generation);  // a new list each time
        info->setDateWithTimestamp(1400000000 + i * 86400.0);
        info->size = 1572864;
        info->versionID = 200 - i;
        list.push_back(info);
    }
    return list;
}

struct Screen {
    kxtest::TemporaryContainer folder;
    std::string container;
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    std::shared_ptr<RPTUpdateManager> manager;
    std::shared_ptr<RPTUpdateViewController> screen;

    Screen() {
        if (folder.create("kx-bench-update")) container = folder.path();
        pf::FileManager::setContainerDirectory(container);
        pf::Bundle::setMainBundle(std::make_shared<pf::Bundle>(
            container + "/Lights.app",
            pf::Value::makeDictionary(
                {{"CFBundleIdentifier", "com.kx.lights"}, {"CFBundleVersion", "42"}})));
        ui::cairo::install();
        window->setRootViewController(std::make_shared<ui::ViewController>());
        window->makeKeyAndVisible();
        manager = RPTUpdateManager::create("0123456789abcdef0123456789abcdef", false);
        manager->showUpdateView();
        screen = manager->currentReporterViewController();
    }

    // Runs the measurements and the reloads they cause until nothing is left.
    void settle() {
        for (int i = 0; i < 8; ++i) {
            const std::size_t ran = pf::RunLoop::main().runPending();
            screen->tableView()->layoutIfNeeded();
            if (ran == 0) break;
        }
    }
};

Screen& screen() {
    static Screen s;
    return s;
}

void BM_UpdateScreenRebuild(benchmark::State& state) {
    auto& s = screen();
    int generation = 0;
    std::vector<RPTAppVersionList> lists;
    for (int i = 0; i < 2; ++i) lists.push_back(builds(i));
    for (auto _ : state) {
        s.manager->setAppVersions(lists[static_cast<std::size_t>(generation++ % 2)]);
        s.settle();
        if (s.screen->cells().size() != kBuilds) state.SkipWithError("not every build shown");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateScreenRebuild)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_BarePlainTextLayout(benchmark::State& state) {
    screen();  // the same font metrics
    std::vector<std::string> texts;
    for (int i = 0; i < kBuilds; ++i) texts.push_back(plain(notes(200 - i)));
    const ui::Font font = ui::Font::systemFontOfSize(13);
    for (auto _ : state) {
        double height = 0;
        for (const auto& text : texts) height += ui::layoutText(text, font, 375 - 32).size().height;
        benchmark::DoNotOptimize(height);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePlainTextLayout)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    return kx_bench::runAndPrintRateRatio(argc, argv, "BM_UpdateScreenRebuild/repeats:5_mean",
                                          "BM_BarePlainTextLayout/repeats:5_mean",
                                          "update screen rebuilds", "plain text layouts",
                                          "rebuilds per plain layout");
}
