// The crash engine's Mach-O image over arbitrary bytes in a test task: the load-command walk,
// sections, segments, the symbol table and the class metadata must end in a status, never a
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crashcapture/crashtime/MachOImage.h"
#include "crashcapture/crashtime/ObjcMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using I = cecrash::RPT;
    // The comma expression installs the allocator once per process, before any image call, and
    // gives true for the static.
    static bool ready = (cecrash::set_node_allocator({std::malloc, std::free}), true);
    (void)ready;
    constexpr std::uint64_t kBase = 0x100000;
    // The region maps this copy at kBase, so addresses kBase up to kBase + size read the input
    // bytes.
    std::vector<std::uint8_t> memory(data, data + size);
    pf::darwin::TaskRegion region{kBase, memory.data(), memory.size(), true};
    pf::darwin::Task task{.regions = &region, .regionCount = 1};
    cecrash::Image image;
    if (cecrash::image_init<I>(&image, &task, kBase, "/fuzz") != cecrash::kSuccess) return 0;
    std::uint64_t sink = 0;
    // A null previous command starts the walk; each call takes the last command returned, and null
    // ends it.
    for (const void* c = cecrash::image_next_command<I>(&image, nullptr); c;
         c = cecrash::image_next_command<I>(&image, c)) {
        ++sink;
    }
    for (const char* section : {"__text", "__unwind_info", "__eh_frame"}) {
        cecrash::AsyncMobject mobj;
        if (cecrash::image_map_section<I>(&image, "__TEXT", section, &mobj) == cecrash::kSuccess) {
            sink += mobj.length;
            // Only a section that mapped with success is freed.
            cecrash::async_mobject_free<I>(&mobj);
        }
    }
    cecrash::ObjcCache cache;
    // The cache is set up before find_symbol uses it and freed after the last lookup.
    cecrash::objc_cache_init<I>(&cache);
    // kBase + size is one past the mapped bytes, so one lookup falls just outside the region.
    for (std::uint64_t pc : {kBase, kBase + 0x40, kBase + size / 2, kBase + size}) {
        cecrash::find_symbol<I>(
            &image, 3, &cache, pc,
            [](std::uint64_t address, const char* name, void* context) {
                // Adding the address and each name byte into sink makes every reported symbol be
                // read.
                auto* s = static_cast<std::uint64_t*>(context);
                *s += address;
                for (const char* p = name; *p; ++p) *s += static_cast<unsigned char>(*p);
            },
            &sink);
    }
    cecrash::objc_cache_free<I>(&cache);
    std::uint64_t address = 0;
    cecrash::image_find_symbol_by_name<I>(&image, "_main", &address);
    cecrash::image_free<I>(&image);
    return 0;
}
