// The screenshot editor's accepted image: a 1242 x 2208 screenshot at scale 3 with 10 marks
// (arrows, rectangles, blur marks) rendered at the screen's scale 3, beside the bare floor of
// drawing the screenshot alone into a context of that size. Goals: 400 ms or less per image
// and a heap peak during the render of at most 1.5 times the output bitmap.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bench/RateRatio.h"
#include "platform/Device.h"
#include "reporting/annotation/RPTImageAnnotationViewController.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/cairo/ImageContext.h"
#include "ui/cairo/Install.h"

namespace {

// Heap in use and its peak, counted by the global operator new of this program.
std::atomic<std::size_t> gInUse{0};
std::atomic<std::size_t> gPeak{0};

}  // namespace

// Out of line, so GCC does not inline them into the library's callers and mistake the header
// arithmetic for out-of-bounds access and a new/free mismatch.
__attribute__((noinline)) void* operator new(std::size_t size) {
    void* p = std::malloc(size + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = size;
    const std::size_t now = gInUse.fetch_add(size) + size;
    std::size_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    gInUse.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int kWidth = 1242, kHeight = 2208;

struct Editor {
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<RPTImageAnnotationViewController> controller;

    Editor() {
        ui::cairo::install();
        auto profile = pf::Device::profile();
        profile.screenScale = 3;
        profile.screenSize = {414, 736};
        profile.nativeScreenSize = {1242, 2208};
        pf::Device::setProfile(profile);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = 0xff000000u | static_cast<std::uint32_t>(i * 2654435761u & 0xffffff);
        }
        auto screenshot = ui::Image::create(kWidth, kHeight, 3, std::move(pixels));
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 414, 736));
        controller = std::make_shared<RPTImageAnnotationViewController>();
        controller->setImage(screenshot);
        window->setRootViewController(
            ui::NavigationController::createWithRootViewController(controller));
        window->makeKeyAndVisible();
        controller->view();
        controller->fitImageViewFrame();
        // Ten marks: four arrows, three rectangles, three blur marks.
        for (int i = 0; i < 10; ++i) {
            std::shared_ptr<RPTImageAnnotation> mark;
            if (i < 4) {
                mark = std::make_shared<RPTArrowImageAnnotation>();
            } else if (i < 7) {
                mark = std::make_shared<RPTRectangleImageAnnotation>();
            } else {
                mark = std::make_shared<RPTBlurImageAnnotation>();
            }
            mark->setSourceImage(screenshot);
            mark->setMovedDelta({60, 80});
            mark->setFrame(ui::Rect(20 + 30 * i, 40 + 60 * i, 120, 160));
            controller->imageView()->addSubview(mark);
            mark->setImageFrame(controller->imageView()->convertRectToView(
                controller->imageView()->bounds(), mark.get()));
            mark->layoutSubviews();
            const_cast<std::vector<std::shared_ptr<RPTImageAnnotation>>&>(controller->objects())
                .push_back(mark);
        }
    }
};

Editor& editor() {
    static Editor e;
    return e;
}

void BM_ExtractImageWithTenMarks(benchmark::State& state) {
    auto& e = editor();
    std::size_t peakExtra = 0;
    for (auto _ : state) {
        const std::size_t before = gInUse.load();
        gPeak.store(before);
        auto image = e.controller->extractImage();
        peakExtra = std::max(peakExtra, gPeak.load() - before);
        benchmark::DoNotOptimize(image);
    }
    const double bitmap = 4.0 * kWidth * kHeight;
    state.counters["peak_over_bitmap"] = static_cast<double>(peakExtra) / bitmap;
    state.SetItemsProcessed(state.iterations());
}

// The floor: the screenshot drawn into an opaque context of its size at scale 3.
void BM_DrawScreenshotOnly(benchmark::State& state) {
    auto& e = editor();
    const auto& image = e.controller->image();
    for (auto _ : state) {
        ui::ImageContext context(image->size(), true, 3);
        context.canvas().drawImageInRect(*image,
                                         ui::Rect(0, 0, image->size().width, image->size().height));
        benchmark::DoNotOptimize(context.takeImage());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ExtractImageWithTenMarks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawScreenshotOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return kx_bench::runAndPrintRateRatio(argc, argv, "BM_ExtractImageWithTenMarks",
                                          "BM_DrawScreenshotOnly", "extract", "draw only",
                                          "extract/floor");
}
