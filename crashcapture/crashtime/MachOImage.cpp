/*
 * Reads Mach-O images in another task at crash time: the header and load commands, segments and
 * sections, and the symbol table. macho_image_init reads the header, picks the byte order from the
 * magic, maps the load commands, and records the __TEXT placement, slide and uuid. Later command
 * lookups walk that mapping through image_next_command, which checks each command lies inside it
 * before it is read. Symbol lookups map __LINKEDIT through a SymtabReader, scan its entries and
 * free the reader before returning. Multi-byte fields go through the image's byte order, so images
 * of either endianness read the same way.
 */
#include "crashcapture/crashtime/MachOImage.h"

namespace cecrash {

namespace {

// Mach-O header magics; the swapped forms are how the native ones read from an image of the other
// byte order.
constexpr std::uint32_t kMagic32 = 0xfeedface;
constexpr std::uint32_t kMagic64 = 0xfeedfacf;
constexpr std::uint32_t kCigam32 = 0xcefaedfe;
constexpr std::uint32_t kCigam64 = 0xcffaedfe;
constexpr std::uint32_t kSegmentCommand32 = 0x1;
constexpr std::uint32_t kSegmentCommand64 = 0x19;
constexpr std::uint32_t kSymtabCommand = 0x2;
constexpr std::uint32_t kDysymtabCommand = 0xb;

std::uint32_t u32(const Image* image, const void* p) {
    // Fields are copied out before swapping because command data need not be aligned.
    std::uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return image->byte_order->swap32(v);
}
std::uint64_t u64(const Image* image, const void* p) {
    std::uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return image->byte_order->swap64(v);
}
// A 32- or 64-bit field by the image's kind.
std::uint64_t word(const Image* image, const std::uint8_t* p) {
    return image->m64 ? u64(image, p) : u32(image, p);
}

// Name fields are 16 bytes, NUL-padded, unterminated when the name fills them. The name is read
// no further than its terminator (a short literal must not look read past its end).
bool nameEquals(const std::uint8_t* field, const char* name) {
    // For "__TEXT" the loop reaches i = 6 with name[6] == 0 and matches when field[6] is 0; a
    // 16-character name matches at i = 16 without reading field[16]; a longer name fails at i =
    // 16.
    for (int i = 0; i <= 16; ++i) {
        if (name[i] == 0) return i == 16 || field[i] == 0;
        if (i == 16 || field[i] != static_cast<std::uint8_t>(name[i])) return false;
    }
    return false;
}

}  // namespace

template <class I>
bool macho_magic(std::uint32_t magic) {
    return magic == kMagic32 || magic == kMagic64 || magic == kCigam32 || magic == kCigam64;
}

template <class I>
Status macho_image_init(Image* image, task_t task, std::uint64_t headerAddress) {
    image->format = kImageMachO;
    // 28 bytes is the 32-bit header; the 64-bit header only adds a trailing 4-byte field nothing
    // here reads, so one read serves both kinds.
    std::uint8_t header[28];
    if (task_read<I>(task, headerAddress, header, sizeof header) != pf::darwin::KERN_SUCCESS) {
        return kInternal;
    }
    std::uint32_t magic;
    // The magic is read raw: the stored value decides whether the image's fields need swapping.
    __builtin_memcpy(&magic, header, 4);
    switch (magic) {
        case kMagic32:
            image->byte_order = byte_order_native<I>();
            image->m64 = false;
            break;
        case kMagic64:
            image->byte_order = byte_order_native<I>();
            image->m64 = true;
            break;
        case kCigam32:
            image->byte_order = byte_order_swapped<I>();
            image->m64 = false;
            break;
        case kCigam64:
            image->byte_order = byte_order_swapped<I>();
            image->m64 = true;
            break;
        default:
            return kInvalidArgument;
    }
    memcpy<I>(image->header, header, sizeof header);
    // Load commands start right after the header: 32 bytes into a 64-bit image, 28 into a 32-bit
    // one.
    image->header_size = image->m64 ? 32 : 28;
    // Header fields: cputype at 4, cpusubtype at 8, ncmds at 16, sizeofcmds at 20.
    image->ncmds = u32(image, header + 16);
    image->cpu_type = u32(image, header + 4);
    image->cpu_subtype = u32(image, header + 8);
    std::uint32_t sizeofcmds = u32(image, header + 20);
    Status s = async_mobject_init<I>(&image->load_cmds, task, headerAddress + image->header_size,
                                     sizeofcmds, true);
    if (s != kSuccess) return s;
    // has_load_cmds tells the command walker that the mapping exists.
    image->has_load_cmds = true;
    // The first __TEXT segment command of the image's kind.
    std::uint32_t type = image->m64 ? kSegmentCommand64 : kSegmentCommand32;
    // Smallest segment command of each kind, so the name and the vmaddr and vmsize fields read
    // below lie inside the mapping.
    std::uint64_t minimum = image->m64 ? 72 : 56;
    const std::uint8_t* text = nullptr;
    for (const std::uint8_t* cmd =
             static_cast<const std::uint8_t*>(image_next_command_of_type<I>(image, nullptr, type));
         cmd;
         cmd = static_cast<const std::uint8_t*>(image_next_command_of_type<I>(image, cmd, type))) {
        if (!async_mobject_verify_local_pointer<I>(
                &image->load_cmds, reinterpret_cast<std::uint64_t>(cmd), 0, minimum)) {
            return kInvalidArgument;
        }
        if (nameEquals(cmd + 8, "__TEXT")) {
            text = cmd;
            break;
        }
    }
    // An image without a __TEXT segment is rejected.
    if (!text) return kInvalidArgument;
    image->text_vmaddr = word(image, text + 24);
    image->text_size = word(image, text + (image->m64 ? 32 : 28));
    // The slide is how far the image sits from its linked __TEXT address: a header at 0x104000000
    // with vmaddr 0x100000000 gives 0x4000000. File addresses below are shifted by it.
    image->slide = static_cast<std::int64_t>(headerAddress - image->text_vmaddr);
    // LC_UUID (0x1b): the 16 bytes after its head.
    if (const auto* uuid = static_cast<const std::uint8_t*>(image_find_command<I>(image, 0x1b))) {
        // The uuid is taken only when all 24 bytes (8-byte head plus 16) lie in the mapping;
        // otherwise the image still succeeds, just without a uuid.
        if (async_mobject_verify_local_pointer<I>(&image->load_cmds,
                                                  reinterpret_cast<std::uint64_t>(uuid), 0, 24)) {
            memcpy<I>(image->uuid, uuid + 8, 16);
            image->has_uuid = true;
        }
    }
    return kSuccess;
}

template <class I>
const void* image_next_command(const Image* image, const void* previous) {
    const AsyncMobject* m = &image->load_cmds;
    // Only Mach-O images with mapped load commands have anything to walk.
    if (image->format != kImageMachO || !image->has_load_cmds) return nullptr;
    std::uint64_t at;
    if (!previous) {
        // The walk starts at the first command, which needs at least its 8-byte head.
        if (m->length < 8) return nullptr;
        at = m->address;
    } else {
        auto p = reinterpret_cast<std::uint64_t>(previous);
        if (!async_mobject_verify_local_pointer<I>(m, p, 0, 8)) return nullptr;
        // The next command lies cmdsize past the previous one: a 0x48-byte command at A gives A +
        // 0x48. A size under 8 cannot hold a head, and 0 would return the same command forever, so
        // the walk ends.
        std::uint32_t size = u32(image, static_cast<const std::uint8_t*>(previous) + 4);
        if (size < 8) return nullptr;
        // An overflowing addition or running off the end of the mapped area ends the walk.
        if (__builtin_add_overflow(p, size, &at) || at >= m->address + m->length) return nullptr;
    }
    if (!async_mobject_verify_local_pointer<I>(m, at, 0, 8)) return nullptr;
    std::uint32_t size = u32(image, reinterpret_cast<const std::uint8_t*>(at) + 4);
    // A returned command lies wholly inside the mapping, so callers may read up to cmdsize bytes;
    // fixed fields still need their own minimum-size check.
    if (size < 8 || !async_mobject_verify_local_pointer<I>(m, at, 0, size)) return nullptr;
    return reinterpret_cast<const void*>(at);
}

template <class I>
const void* image_next_command_of_type(const Image* image, const void* previous,
                                       std::uint32_t type) {
    for (const void* cmd = image_next_command<I>(image, previous); cmd;
         cmd = image_next_command<I>(image, cmd)) {
        // The command type is its first word.
        if (u32(image, cmd) == type) return cmd;
    }
    return nullptr;
}

template <class I>
const void* image_find_command(const Image* image, std::uint32_t type) {
    return image_next_command_of_type<I>(image, nullptr, type);
}

template <class I>
const void* image_find_segment_command(const Image* image, const char* name) {
    // Same checks as in macho_image_init but for any segment name; a matching-type command too
    // short to hold its fields ends the search with null.
    std::uint32_t type = image->m64 ? kSegmentCommand64 : kSegmentCommand32;
    std::uint64_t minimum = image->m64 ? 72 : 56;
    for (const auto* cmd =
             static_cast<const std::uint8_t*>(image_next_command_of_type<I>(image, nullptr, type));
         cmd;
         cmd = static_cast<const std::uint8_t*>(image_next_command_of_type<I>(image, cmd, type))) {
        if (!async_mobject_verify_local_pointer<I>(
                &image->load_cmds, reinterpret_cast<std::uint64_t>(cmd), 0, minimum)) {
            return nullptr;
        }
        if (nameEquals(cmd + 8, name)) return cmd;
    }
    return nullptr;
}

template <class I>
Status image_map_segment(const Image* image, const char* name, SegmentMapping* segment) {
    const auto* cmd = static_cast<const std::uint8_t*>(image_find_segment_command<I>(image, name));
    if (!cmd) return kNotFound;
    // Segment command fields by kind: vmaddr at 24, vmsize at 32 or 28, fileoff at 40 or 32,
    // filesize at 48 or 36.
    std::uint64_t vmaddr = word(image, cmd + 24);
    std::uint64_t vmsize = word(image, cmd + (image->m64 ? 32 : 28));
    segment->fileoff = word(image, cmd + (image->m64 ? 40 : 32));
    segment->filesize = word(image, cmd + (image->m64 ? 48 : 36));
    // The mapping covers the segment's memory at its linked address plus the slide.
    return async_mobject_init<I>(&segment->mobj, image->task,
                                 vmaddr + static_cast<std::uint64_t>(image->slide), vmsize, false);
}

template <class I>
void image_segment_free(SegmentMapping* segment) {
    async_mobject_free<I>(&segment->mobj);
}

template <class I>
Status macho_map_section(const Image* image, const char* segmentName, const char* sectionName,
                         AsyncMobject* mobj) {
    const auto* cmd =
        static_cast<const std::uint8_t*>(image_find_segment_command<I>(image, segmentName));
    if (!cmd) return kNotFound;
    // nsects sits at 64 in a 64-bit segment command and at 48 in a 32-bit one; section headers
    // follow the command's fixed part, 80 or 68 bytes each.
    std::uint32_t count = u32(image, cmd + (image->m64 ? 64 : 48));
    if (count == 0) return kNotFound;
    std::uint64_t headerSize = image->m64 ? 72 : 56;
    std::uint64_t sectionSize = image->m64 ? 80 : 68;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* section = cmd + headerSize + i * sectionSize;
        // Each section header must lie in the mapped commands before its name is read, so a count
        // larger than the command holds stops with kInvalidArgument.
        if (!async_mobject_verify_local_pointer<I>(
                &image->load_cmds, reinterpret_cast<std::uint64_t>(section), 0, sectionSize)) {
            return kInvalidArgument;
        }
        // Only the section name is compared; the segment was already matched by segmentName.
        if (!nameEquals(section, sectionName)) continue;
        // Section addr is at 32, size at 40 (64-bit) or 36 (32-bit).
        std::uint64_t addr = word(image, section + 32);
        std::uint64_t size = word(image, section + (image->m64 ? 40 : 36));
        return async_mobject_init<I>(mobj, image->task,
                                     addr + static_cast<std::uint64_t>(image->slide), size, true);
    }
    return kNotFound;
}

template <class I>
Status symtab_reader_init(SymtabReader* reader, const Image* image) {
    // Zeroing leaves mapped false, so the reader holds nothing until __LINKEDIT is mapped.
    memset<I>(reader, 0, sizeof *reader);
    reader->image = image;
    const auto* symtab =
        static_cast<const std::uint8_t*>(image_find_command<I>(image, kSymtabCommand));
    // symtab_command is 24 bytes: symoff, nsyms, stroff and strsize follow the 8-byte head.
    if (!symtab || !async_mobject_verify_local_pointer<I>(
                       &image->load_cmds, reinterpret_cast<std::uint64_t>(symtab), 0, 24)) {
        return kNotFound;
    }
    const auto* dysymtab =
        static_cast<const std::uint8_t*>(image_find_command<I>(image, kDysymtabCommand));
    // A dysymtab too short for its index fields is ignored, and the whole table is searched
    // instead.
    if (dysymtab && !async_mobject_verify_local_pointer<I>(
                        &image->load_cmds, reinterpret_cast<std::uint64_t>(dysymtab), 0, 32)) {
        dysymtab = nullptr;
    }
    // The symbol and string tables are given as file offsets, so __LINKEDIT's mapping is what
    // turns them into addresses.
    if (image_map_segment<I>(image, "__LINKEDIT", &reader->linkedit) != kSuccess) return kInternal;
    reader->mapped = true;
    std::uint32_t symoff = u32(image, symtab + 8);
    std::uint32_t nsyms = u32(image, symtab + 12);
    std::uint32_t stroff = u32(image, symtab + 16);
    std::uint32_t strsize = u32(image, symtab + 20);
    std::uint64_t entry = image->m64 ? 16 : 12;
    // A file offset becomes an address by its distance from the segment's fileoff: fileoff 0x8000
    // and symoff 0x8100 give base + 0x100.
    std::uint64_t base = reader->linkedit.mobj.task_address;
    const void* symbols = async_mobject_remap_address<I>(&reader->linkedit.mobj,
                                                         base + symoff - reader->linkedit.fileoff,
                                                         0, std::uint64_t{nsyms} * entry);
    const void* strings = async_mobject_remap_address<I>(
        &reader->linkedit.mobj, base + stroff - reader->linkedit.fileoff, 0, strsize);
    // Both tables must fit in the mapped segment; otherwise the mapping is released and the call
    // fails.
    if (!symbols || !strings || symoff < reader->linkedit.fileoff ||
        stroff < reader->linkedit.fileoff) {
        symtab_reader_free<I>(reader);
        return kInternal;
    }
    reader->symbols = static_cast<const std::uint8_t*>(symbols);
    reader->nsyms = nsyms;
    reader->strings = static_cast<const char*>(strings);
    reader->strsize = strsize;
    if (dysymtab) {
        std::uint32_t ilocal = u32(image, dysymtab + 8), nlocal = u32(image, dysymtab + 12);
        std::uint32_t iext = u32(image, dysymtab + 16), next = u32(image, dysymtab + 20);
        // The index ranges are summed in 64 bits, so a huge count cannot wrap around and pass the
        // check.
        if (std::uint64_t{ilocal} + nlocal > nsyms || std::uint64_t{iext} + next > nsyms) {
            symtab_reader_free<I>(reader);
            return kInvalidArgument;
        }
        reader->has_dysymtab = true;
        // Defined externals and locals are two slices of the same table, each entry 16 bytes
        // (64-bit) or 12.
        reader->globals = reader->symbols + iext * entry;
        reader->nglobals = next;
        reader->locals = reader->symbols + ilocal * entry;
        reader->nlocals = nlocal;
    }
    return kSuccess;
}

template <class I>
void symtab_reader_free(SymtabReader* reader) {
    // Clearing mapped makes a second free do nothing.
    if (reader->mapped) image_segment_free<I>(&reader->linkedit);
    reader->mapped = false;
}

template <class I>
SymtabEntry symtab_reader_read(const SymtabReader* reader, const std::uint8_t* table,
                               std::uint64_t index) {
    const Image* image = reader->image;
    // Entry layout: n_strx at 0, n_type 4, n_sect 5, n_desc 6, n_value 8 (8 bytes wide in 64-bit
    // images, 4 otherwise).
    const std::uint8_t* p = table + index * (image->m64 ? 16 : 12);
    SymtabEntry e;
    e.n_strx = u32(image, p);
    e.n_type = p[4];
    e.n_sect = p[5];
    std::uint16_t desc;
    __builtin_memcpy(&desc, p + 6, 2);
    e.n_desc = image->byte_order->swap16(desc);
    e.n_value = image->m64 ? u64(image, p + 8) : u32(image, p + 8);
    // Desc bit 3 sets the value's low bit in the normalised copy; the raw n_value is what searches
    // compare.
    e.normalized_value = (e.n_desc & 0x0008) ? (e.n_value | 1) : e.n_value;
    return e;
}

template <class I>
const char* symtab_reader_symbol_name(const SymtabReader* reader, std::uint32_t index) {
    // Only the start is checked against the table; callers check that the name ends inside it.
    if (index >= reader->strsize) return nullptr;
    return reader->strings + index;
}

namespace {

struct Best {
    bool found;
    SymtabEntry entry;
};

template <class I>
void searchMachO(const SymtabReader* reader, const std::uint8_t* table, std::uint64_t count,
                 std::uint64_t wanted, Best* best) {
    for (std::uint64_t i = 0; i < count; ++i) {
        SymtabEntry e = symtab_reader_read<I>(reader, table, i);
        // The mask ignores bits 0 and 4 of n_type, so an entry passes only when the rest equals
        // 0x0e; entries above the wanted address are skipped.
        if ((e.n_type & 0xee) != 0x0e || e.n_value > wanted) continue;
        // Keeps the highest value not above wanted, the first seen on ties: values 0x1000, 0x1200,
        // 0x1300 with wanted 0x1234 pick 0x1200.
        if (best->found && e.n_value <= best->entry.n_value) continue;
        best->found = true;
        best->entry = e;
    }
}

}  // namespace

template <class I>
Status macho_find_symbol(const Image* image, std::uint64_t pc, SymbolCallback callback,
                         void* context) {
    SymtabReader reader;
    Status s = symtab_reader_init<I>(&reader, image);
    if (s != kSuccess) return s;
    // Entries hold linked addresses, so the pc is unslid before comparing.
    std::uint64_t wanted = pc - static_cast<std::uint64_t>(image->slide);
    Best best{false, {}};
    // Globals are searched before locals, so a local at the same value as a global loses the tie.
    if (reader.has_dysymtab) {
        searchMachO<I>(&reader, reader.globals, reader.nglobals, wanted, &best);
        searchMachO<I>(&reader, reader.locals, reader.nlocals, wanted, &best);
    } else {
        searchMachO<I>(&reader, reader.symbols, reader.nsyms, wanted, &best);
    }
    if (!best.found) {
        symtab_reader_free<I>(&reader);
        return kNotFound;
    }
    const char* name = symtab_reader_symbol_name<I>(&reader, best.entry.n_strx);
    // The name must end inside the string table; one running to the table's end is rejected rather
    // than read past it.
    std::uint64_t end = reader.strsize - best.entry.n_strx;
    std::uint64_t n = 0;
    while (name && n < end && name[n] != 0) ++n;
    if (!name || n >= end) {
        symtab_reader_free<I>(&reader);
        return kInvalidArgument;
    }
    // The reported start adds the slide back to the normalised value.
    callback(best.entry.normalized_value + static_cast<std::uint64_t>(image->slide), name, context);
    symtab_reader_free<I>(&reader);
    return kSuccess;
}

template <class I>
Status image_find_symbol_by_name(const Image* image, const char* name, std::uint64_t* address) {
    if (image->format != kImageMachO) return kNotSupported;
    SymtabReader reader;
    Status s = symtab_reader_init<I>(&reader, image);
    if (s != kSuccess) return s;
    s = kNotFound;
    // A linear scan over the whole table, not the dysymtab slices; the first matching entry wins.
    for (std::uint64_t i = 0; i < reader.nsyms; ++i) {
        SymtabEntry e = symtab_reader_read<I>(&reader, reader.symbols, i);
        if ((e.n_type & 0xee) != 0x0e || e.n_strx >= reader.strsize) continue;
        const char* candidate = reader.strings + e.n_strx;
        std::uint64_t left = reader.strsize - e.n_strx;
        std::uint64_t k = 0;
        while (k < left && name[k] != 0 && candidate[k] == name[k]) ++k;
        if (k < left && name[k] == 0 && candidate[k] == 0) {
            *address = static_cast<std::uint64_t>(image->slide) + e.normalized_value;
            s = kSuccess;
            break;
        }
    }
    symtab_reader_free<I>(&reader);
    return s;
}

// Explicit instantiations for RPT and Tally, so callers need not see the template bodies.
#define CECRASH_INSTANTIATE_MACHO_IMAGE(I)                                                        \
    template bool macho_magic<I>(std::uint32_t);                                                  \
    template Status macho_image_init<I>(Image*, task_t, std::uint64_t);                           \
    template const void* image_next_command<I>(const Image*, const void*);                        \
    template const void* image_next_command_of_type<I>(const Image*, const void*, std::uint32_t); \
    template const void* image_find_command<I>(const Image*, std::uint32_t);                      \
    template const void* image_find_segment_command<I>(const Image*, const char*);                \
    template Status image_map_segment<I>(const Image*, const char*, SegmentMapping*);             \
    template void image_segment_free<I>(SegmentMapping*);                                         \
    template Status macho_map_section<I>(const Image*, const char*, const char*, AsyncMobject*);  \
    template Status symtab_reader_init<I>(SymtabReader*, const Image*);                           \
    template void symtab_reader_free<I>(SymtabReader*);                                           \
    template SymtabEntry symtab_reader_read<I>(const SymtabReader*, const std::uint8_t*,          \
                                               std::uint64_t);                                    \
    template const char* symtab_reader_symbol_name<I>(const SymtabReader*, std::uint32_t);        \
    template Status macho_find_symbol<I>(const Image*, std::uint64_t, SymbolCallback, void*);     \
    template Status image_find_symbol_by_name<I>(const Image*, const char*, std::uint64_t*);

CECRASH_INSTANTIATE_MACHO_IMAGE(RPT)
CECRASH_INSTANTIATE_MACHO_IMAGE(Tally)

}  // namespace cecrash
