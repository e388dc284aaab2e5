// The crash engine's ELF image record over arbitrary file bytes: the bytes are both the image
// in a test task's memory and its mapped file. Reading the record and looking up symbols must
// end in a status, never a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crashcapture/crashtime/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using I = cecrash::RPT;
    static bool ready = (cecrash::set_node_allocator({std::malloc, std::free}), true);
    (void)ready;
    std::vector<std::uint8_t> memory(data, data + size);
    pf::darwin::TaskRegion region{0x100000, memory.data(), memory.size(), true};
    pf::darwin::Task task{.regions = &region, .regionCount = 1};
    cecrash::Image image;
    if (cecrash::image_init_with_file<I>(&image, &task, 0x100000, "/fuzz", data, size) !=
        cecrash::kSuccess) {
        return 0;
    }
    std::uint64_t sink = 0;
    for (std::uint64_t pc : {std::uint64_t{0x100000}, std::uint64_t{0x100040},
                             std::uint64_t{0x100200}, std::uint64_t{0x100000} + size / 2}) {
        cecrash::image_contains_address<I>(&image, pc);
        cecrash::find_symbol<I>(
            &image, 1, nullptr, pc,
            [](std::uint64_t address, const char* name, void* context) {
                auto* s = static_cast<std::uint64_t*>(context);
                *s += address;
                for (const char* p = name; *p; ++p) *s += static_cast<unsigned char>(*p);
            },
            &sink);
    }
    cecrash::image_free<I>(&image);
    return 0;
}
