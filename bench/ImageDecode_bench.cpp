// PNG decoding as feedback attachments and picked images take it: ui::cairo::decodePNG of a phone
// screenshot at scale 3 (1290 x 2796, opaque) and of the same picture with an alpha channel,
// beside a bare libpng decode of the same file (the simplified API into 32-bit BGRA) in the
// same iterations. Printed: the cost per megapixel of each and their ratio (goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/RateRatio.h"
#include "ui/cairo/ImageCodecs.h"

namespace {

constexpr int kWidth = 1290;
constexpr int kHeight = 2796;

// A screenshot's look: bands of flat colour with lines of "text" (runs of dark pixels).
std::shared_ptr<ui::Image> screenshot(bool alpha) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    std::uint32_t random = 12345;
    for (int y = 0; y < kHeight; ++y) {
        const std::uint32_t band = (y / 180) % 2 ? 0xfff2f2f7u : 0xffffffffu;
        const bool textRow = (y % 44) >= 12 && (y % 44) < 32;
        for (int x = 0; x < kWidth; ++x) {
            std::uint32_t pixel = band;
            if (textRow && x > 48 && x < kWidth - 48) {
                random = random * 1103515245u + 12345u;
                if ((random >> 16) % 3 == 0) pixel = 0xff1c1c1eu + ((random >> 8) & 0x3f);
            }
            // The top quarter half transparent (premultiplied: each channel at half).
            if (alpha && y < kHeight / 4) pixel = 0x80000000u | ((pixel >> 1) & 0x007f7f7fu);
            pixels[static_cast<std::size_t>(y) * kWidth + x] = pixel;
        }
    }
    return ui::Image::create(kWidth, kHeight, 3, std::move(pixels), alpha);
}

bool bareLibpngDecode(const pf::Data& file, std::vector<std::uint32_t>& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    image.format = PNG_FORMAT_BGRA;
    out.resize(PNG_IMAGE_SIZE(image) / 4);
    const bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// The calling thread's CPU time: both decoders run on it, and the machine may be shared.
double microsecondsOf(const std::function<bool()>& work) {
    const double start = kx_bench::threadCpuSeconds();
    const bool ok = work();
    const double us = (kx_bench::threadCpuSeconds() - start) * 1e6;
    return ok ? us : -1;
}

std::map<std::string, kx_bench::PairedMedians>& results() {
    static std::map<std::string, kx_bench::PairedMedians> all;
    return all;
}

void BM_DecodePNGBesideBareLibpng(benchmark::State& state, bool alpha) {
    const pf::Data file = *ui::cairo::encodePNG(*screenshot(alpha));
    std::vector<std::uint32_t> bare;
    auto medians = kx_bench::runPairedMedians(
        state,
        [&] {
            return microsecondsOf([&] {
                auto image = ui::cairo::decodePNG(file.data(), file.size(), 3);
                benchmark::DoNotOptimize(image);
                return image != nullptr;
            });
        },
        [&] { return microsecondsOf([&] { return bareLibpngDecode(file, bare); }); }, "decodePNG",
        "libpng");
    const double megapixels = kWidth * static_cast<double>(kHeight) / 1e6;
    state.counters["file_KB"] = static_cast<double>(file.size()) / 1024;
    state.counters["decodePNG_ms_per_MP"] = medians.measured / 1000 / megapixels;
    state.counters["libpng_ms_per_MP"] = medians.baseline / 1000 / megapixels;
    results()[alpha ? "with alpha" : "opaque"] = medians;
}
BENCHMARK_CAPTURE(BM_DecodePNGBesideBareLibpng, opaque, false)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePNGBesideBareLibpng, alpha, true)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!kx_bench::runBenchmarks(argc, argv)) return 1;
    const double megapixels = kWidth * static_cast<double>(kHeight) / 1e6;
    for (const auto& [name, medians] : results()) {
        if (medians.baseline <= 0) continue;
        std::printf(
            "PNG %s: decodePNG %.2f ms/MP, bare libpng %.2f ms/MP, ratio %.2f (goal <= 1.5)\n",
            name.c_str(), medians.measured / 1000 / megapixels,
            medians.baseline / 1000 / megapixels, medians.measured / medians.baseline);
    }
    return 0;
}
