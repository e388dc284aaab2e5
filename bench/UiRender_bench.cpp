// One frame of a 16-tile widget grid (image, border, rounded corners, title, spinner on one
// tile), rendered as users see it: Cairo at scale 2 into pixels, and the terminal presenter
// into escape sequences, beside a bare Cairo fill of the same size. Medians are what count:
// the goals are under 8 ms (Cairo, scale 2) and under 1 ms (terminal).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/Clock.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/CollectionView.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/Window.h"
#include "ui/cairo/ImageContext.h"
#include "ui/cairo/Install.h"
#include "ui/terminal/TerminalPresenter.h"

namespace {

// Cell type the "Tile" builder makes; the builder fills all three subview pointers before the data
// source reads them.
class Tile : public ui::CollectionViewCell {
public:
    using ui::CollectionViewCell::CollectionViewCell;
    std::shared_ptr<ui::ImageView> image;
    std::shared_ptr<ui::Label> title;
    std::shared_ptr<ui::ActivityIndicatorView> spinner;
};

class Tiles : public ui::CollectionViewDataSource {
public:
    // Every section reports 16 items, so the grid always shows 16 tiles.
    long collectionViewNumberOfItemsInSection(ui::CollectionView&, long) override { return 16; }
    std::shared_ptr<ui::CollectionViewCell> collectionViewCellForItemAtIndexPath(
        ui::CollectionView& cv, const ui::IndexPath& ip) override {
        // The static cast holds only because "Tile" is registered below with a builder that
        // returns a Tile.
        auto cell =
            std::static_pointer_cast<Tile>(cv.dequeueReusableCellWithReuseIdentifier("Tile", ip));
        cell->image->setImage(photo);
        // Titles count from 1: item 0 reads "Scene 1", item 15 reads "Scene 16".
        cell->title->setText("Scene " + std::to_string(ip.item + 1));
        // Only the fourth item (index 3) animates, so exactly one tile of the frame has a running
        // spinner.
        if (ip.item == 3) cell->spinner->startAnimating();
        return cell;
    }
    // One image shared by every cell; the Grid constructor sets it before any layout asks for
    // cells.
    ui::ImagePtr photo;
};

struct Grid {
    // 375 by 400 points; at scale 2 that is 750 by 800 pixels, the size of the bare-fill surfaces
    // below.
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 400));
    std::shared_ptr<Tiles> tiles = std::make_shared<Tiles>();

    Grid() {
        // Called first, before any image or view is made.
        ui::cairo::install();
        std::vector<std::uint32_t> px(180 * 180);
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] = 0xff000000u | static_cast<std::uint32_t>(i * 2654435761u & 0xffffff);
        tiles->photo = ui::Image::create(180, 180, 2, std::move(px), false);
        auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
        // Matches the 80 by 92 frame the tile builder gives each cell.
        layout->setItemSize({80, 92});
        auto grid = std::make_shared<ui::CollectionView>(window->bounds(), layout);
        grid->registerCellBuilder("Tile", [] {
            auto tile = std::make_shared<Tile>(ui::Rect(0, 0, 80, 92));
            // Inset 5 points on each side of the 80-point tile (5 + 70 + 5).
            tile->image = std::make_shared<ui::ImageView>(ui::Rect(5, 0, 70, 70));
            tile->image->layer().setCornerRadius(3);
            tile->image->layer().setBorderWidth(2);
            tile->image->layer().setBorderColor(ui::Color::whiteColor());
            tile->image->setClipsToBounds(true);
            // Starts at y 72, just under the 70-point image, and its 20 points end at the tile's
            // 92-point height.
            tile->title = std::make_shared<ui::Label>(ui::Rect(0, 72, 80, 20));
            tile->title->setFont(ui::Font::systemFontOfSize(9));
            tile->title->setTextAlignment(ui::TextAlignment::Center);
            // Centred on the image: 30 + 10 = 40 is half the tile width, and 25 + 10 = 35 is half
            // the image height.
            tile->spinner = std::make_shared<ui::ActivityIndicatorView>(ui::Rect(30, 25, 20, 20));
            tile->contentView()->addSubview(tile->image);
            tile->contentView()->addSubview(tile->title);
            tile->contentView()->addSubview(tile->spinner);
            return tile;
        });
        grid->setDataSource(tiles);
        grid->setBackgroundColor(ui::Color::colorWithWhite(0.1, 1));
        window->addSubview(grid);
        // Layout is done here in setup, before any timed loop.
        window->layoutIfNeeded();
    }
};

Grid& grid() {
    // Function-local static: built on the first call and then shared by every benchmark that
    // renders the grid.
    static Grid g;
    return g;
}

// The bare baseline: a surface of the frame's size, filled once.
double bareFillSeconds() {
    std::vector<double> runs;
    // 31 runs, so after nth_element index 15 is the median, with 15 runs on each side.
    for (int i = 0; i < 31; ++i) {
        auto start = std::chrono::steady_clock::now();
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 750, 800);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        runs.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(runs.begin(), runs.begin() + 15, runs.end());
    return runs[15];
}

void BM_CairoFrameScale2(benchmark::State& state) {
    auto& g = grid();
    // Baseline taken once per benchmark run, before the loop, so it is not part of the loop's
    // time.
    double bare = bareFillSeconds();
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ui::ImagePtr frame = ui::snapshot(*g.window, 2);
        // Stops the compiler from dropping the snapshot as unused.
        benchmark::DoNotOptimize(frame);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Mean seconds per iteration divided by the bare median; e.g. 4 ms against a 0.5 ms fill
    // reports 8.
    state.counters["x_bare_fill"] = total / static_cast<double>(state.iterations()) / bare;
}
// Nine repetitions with only aggregates reported, which gives the median the goals are set
// against.
BENCHMARK(BM_CairoFrameScale2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The same fill as bareFillSeconds, timed by the framework so it sits in the report beside the
// frame.
void BM_BareCairoFillScale2(benchmark::State& state) {
    for (auto _ : state) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 750, 800);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
}
BENCHMARK(BM_BareCairoFillScale2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_TerminalFrame(benchmark::State& state) {
    auto& g = grid();
    ui::TerminalPresenter presenter(g.window, {});
    for (auto _ : state) {
        // 94 columns of 4 points give 376, covering the 375-point width; 50 rows of 8 points give
        // exactly 400.
        std::string frame = presenter.draw(94, 50).render();  // 4 x 8 points a cell
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_TerminalFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
