#pragma once

// Mach-O images (the phone's format): the load-command walk, segment and section mappings and
// the symbol table in __LINKEDIT, all read from the task through memory objects. image_init
// takes this road for a Mach-O header; these functions give 8 or null for an ELF image.
// Crash-time safe.

#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"
#include "crashcapture/crashtime/Image.h"
#include "crashcapture/crashtime/MemoryObject.h"

namespace cecrash {

// A mapping of one segment with its place in the file.
struct SegmentMapping {
    AsyncMobject mobj;
    std::uint64_t fileoff;
    std::uint64_t filesize;
};
template <class I>
using segment_mapping = SegmentMapping;

// One symbol entry in host order; normalized_value has bit 0 set for a Thumb definition.
struct SymtabEntry {
    std::uint32_t n_strx;
    std::uint8_t n_type;
    std::uint8_t n_sect;
    std::uint16_t n_desc;
    std::uint64_t n_value;
    std::uint64_t normalized_value;
};
template <class I>
using symtab_entry = SymtabEntry;

// The symbol and string tables of one image, inside a mapping of __LINKEDIT. The global and
// local tables are set only with a dynamic symbol table command.
struct SymtabReader {
    const Image* image;
    SegmentMapping linkedit;
    bool mapped;
    const std::uint8_t* symbols;
    std::uint64_t nsyms;
    bool has_dysymtab;
    const std::uint8_t* globals;
    std::uint64_t nglobals;
    const std::uint8_t* locals;
    std::uint64_t nlocals;
    const char* strings;
    std::uint64_t strsize;
};
template <class I>
using symtab_reader = SymtabReader;

// True for the four Mach-O magics (either byte order, 32 or 64 bits).
template <class I>
bool macho_magic(std::uint32_t magic);
// Fills a zeroed image whose task, header address and name are set: 5 for another magic or
// no __TEXT segment, 6 for an unreadable header, or the load commands' mapping status.
template <class I>
Status macho_image_init(Image* image, task_t task, std::uint64_t headerAddress);

// Load-command walk; local pointers into the load-command mapping, null at the end.
template <class I>
const void* image_next_command(const Image* image, const void* previous);
template <class I>
const void* image_next_command_of_type(const Image* image, const void* previous,
                                       std::uint32_t type);
template <class I>
const void* image_find_command(const Image* image, std::uint32_t type);
// The first segment command of the image's kind with this name.
template <class I>
const void* image_find_segment_command(const Image* image, const char* name);
// 8 when there is no such segment.
template <class I>
Status image_map_segment(const Image* image, const char* name, SegmentMapping* segment);
template <class I>
void image_segment_free(SegmentMapping* segment);
// The Mach-O road of image_map_section.
template <class I>
Status macho_map_section(const Image* image, const char* segment, const char* section,
                         AsyncMobject* mobj);

// 8 without LC_SYMTAB, 6 when __LINKEDIT or a table cannot be mapped, 5 for dynamic-table
// ranges past the symbols.
template <class I>
Status symtab_reader_init(SymtabReader* reader, const Image* image);
template <class I>
void symtab_reader_free(SymtabReader* reader);
template <class I>
SymtabEntry symtab_reader_read(const SymtabReader* reader, const std::uint8_t* table,
                               std::uint64_t index);
// A local pointer into the string table, or null.
template <class I>
const char* symtab_reader_symbol_name(const SymtabReader* reader, std::uint32_t index);

// The Mach-O road of image_find_symbol: the nearest preceding defined section symbol, however
// far; the first of equal values stays; the name as stored (with its "_").
template <class I>
Status macho_find_symbol(const Image* image, std::uint64_t pc, SymbolCallback callback,
                         void* context);
// Slide plus normalized value of the first defined section symbol named exactly name.
template <class I>
Status image_find_symbol_by_name(const Image* image, const char* name, std::uint64_t* address);

}  // namespace cecrash
