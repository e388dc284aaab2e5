/*
 * Builds the crash-time record of one loaded image from its in-memory headers and, for ELF, from a
 * read-only mapping of its file, and keeps these records in a list that other code walks while
 * images come and go. image_init_with_file sends Mach-O headers to the Mach-O reader; for 64-bit
 * little-endian ELF it works out the slide and text extent from the program headers, then looks
 * for the eh_frame range and build id, and takes the symbol tables from the file's section
 * headers. find_symbol joins symbol-table and Objective-C method lookup into one name. Records
 * taken out of the list are parked on a removed stack and only freed by image_list_free.
 */
#include "crashcapture/crashtime/Image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crashcapture/crashtime/MachOImage.h"
#include "crashcapture/crashtime/ObjcMetadata.h"

namespace cecrash {

namespace {

// Upper bound on the PT_NOTE bytes scanned for a build id, whatever size the segment claims.
constexpr std::uint64_t kMaxNoteBytes = 4096;
// Size of the symbol name buffer, terminator included, so at most 255 characters are kept.
constexpr std::size_t kNameBufferSize = 256;

// A field of a file record that may be unaligned (a fixed-size copy the compiler inlines).
template <class T>
T field(const std::uint8_t* base, std::uint64_t offset) {
    // Copying through memcpy avoids an unaligned or type-punned load from the mapped file.
    T v;
    __builtin_memcpy(&v, base + offset, sizeof v);
    return v;
}

// True when [offset, offset + length) fits in size; an overflowing sum counts as outside. For
// example, offset 10, length 5 and size 15 fit, while offset 10, length 6 do not.
bool rangeInside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    std::uint64_t end;
    return !__builtin_add_overflow(offset, length, &end) && end <= size;
}

// Gives the cpu type and subtype pair the record keeps for an ELF machine; any machine not listed
// here gets zero for both.
void cpuNumbers(std::uint16_t machine, std::uint32_t* type, std::uint32_t* subtype) {
    switch (machine) {
        case EM_X86_64:
            *type = 0x01000007;
            *subtype = 3;
            break;
        case EM_AARCH64:
            *type = 0x0100000c;
            *subtype = 0;
            break;
        case EM_ARM:
            *type = 12;
            *subtype = 9;
            break;
        case EM_386:
            *type = 7;
            *subtype = 3;
            break;
        default:
            *type = 0;
            *subtype = 0;
            break;
    }
}

// Reads the build-id note of a PT_NOTE segment in the task.
template <class I>
void readBuildId(Image* image, std::uint64_t address, std::uint64_t size) {
    // A segment larger than the cap is read only up to the cap, so a note beyond it is not found.
    if (size > kMaxNoteBytes) size = kMaxNoteBytes;
    std::uint64_t at = 0;
    // Each note starts with three 32-bit words: name size, descriptor size and type.
    while (at + 12 <= size) {
        std::uint32_t head[3];
        if (safe_read<I>(image->task, address, static_cast<std::int64_t>(at), head, sizeof head) !=
            kSuccess) {
            return;
        }
        // Name and descriptor are padded to 4 bytes. For example, a GNU build-id note with name
        // size 4 and descriptor size 20 has its name at at + 12 and its descriptor at at + 16, and
        // the next note at at + 36.
        std::uint64_t nameSize = (head[0] + 3ull) & ~3ull;
        std::uint64_t descSize = (head[1] + 3ull) & ~3ull;
        std::uint64_t name = at + 12;
        std::uint64_t desc = name + nameSize;
        // A note that runs past the scanned bytes stops the scan rather than reading beyond it.
        if (desc + descSize > size) return;
        char owner[4] = {};
        if (head[2] == NT_GNU_BUILD_ID && head[0] == 4 &&
            safe_read<I>(image->task, address, static_cast<std::int64_t>(name), owner, 4) ==
                kSuccess &&
            owner[0] == 'G' && owner[1] == 'N' && owner[2] == 'U' && owner[3] == 0) {
            // At most 16 bytes of the build id go into uuid. The field is cleared first, so a
            // shorter id leaves zeros after it.
            std::uint64_t n = head[1] < 16 ? head[1] : 16;
            memset<I>(image->uuid, 0, sizeof image->uuid);
            if (safe_read<I>(image->task, address, static_cast<std::int64_t>(desc), image->uuid,
                             n) == kSuccess) {
                image->has_uuid = true;
            }
            // The first GNU build-id note ends the scan, even if its descriptor could not be read.
            return;
        }
        at = desc + descSize;
    }
}

// Finds .eh_frame through PT_GNU_EH_FRAME: the header's eh_frame_ptr (pc-relative or absolute
// 32-bit), its extent up to the end of the loaded segment holding it.
template <class I>
void readEhFrame(Image* image, const Elf64_Ehdr& header) {
    // The program headers are read from the task at header_address, so e_phoff must fall within
    // the mapped header of the image.
    std::uint64_t slide = static_cast<std::uint64_t>(image->slide);
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (safe_read<I>(image->task, image->header_address,
                         static_cast<std::int64_t>(header.e_phoff + std::uint64_t{i} * sizeof ph),
                         &ph, sizeof ph) != kSuccess ||
            ph.p_type != PT_GNU_EH_FRAME) {
            continue;
        }
        std::uint64_t hdr = ph.p_vaddr + slide;
        std::uint8_t head[8];
        // The eh_frame_hdr version byte must be 1; any other value gives up on eh_frame for this
        // image.
        if (safe_read<I>(image->task, hdr, 0, head, sizeof head) != kSuccess || head[0] != 1)
            return;
        std::int32_t value;
        __builtin_memcpy(&value, head + 4, 4);
        // head[1] is the encoding of eh_frame_ptr. In the pc-relative form the signed value is
        // added to the address of the field itself, which is hdr + 4.
        if (head[1] == 0x1b) {
            image->eh_frame =
                hdr + 4 + static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
        } else if (head[1] == 0x03) {
            image->eh_frame = static_cast<std::uint32_t>(value) + slide;
        } else {
            return;
        }
        image->eh_frame_hdr = hdr;
        break;
    }
    // This second pass sizes the range found above. It needs the loadable segment that holds
    // eh_frame within its file-backed bytes.
    if (!image->eh_frame) return;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (safe_read<I>(image->task, image->header_address,
                         static_cast<std::int64_t>(header.e_phoff + std::uint64_t{i} * sizeof ph),
                         &ph, sizeof ph) != kSuccess ||
            ph.p_type != PT_LOAD) {
            continue;
        }
        std::uint64_t start = ph.p_vaddr + slide;
        if (image->eh_frame >= start && image->eh_frame - start < ph.p_filesz) {
            // The size runs from eh_frame to the end of that segment's file bytes. For example, a
            // segment starting at 0x400000 with filesz 0x5000 and eh_frame at 0x404200 gives
            // 0xe00.
            image->eh_frame_size = start + ph.p_filesz - image->eh_frame;
            return;
        }
    }
    // If no loadable segment holds the pointer, both addresses are cleared so image_map_section
    // reports nothing.
    image->eh_frame = 0;
    image->eh_frame_hdr = 0;
}

// Finds the symbol tables in the file's section headers; a damaged file gives no tables.
void readSymbolTables(Image* image) {
    const std::uint8_t* f = image->file;
    std::uint64_t size = image->file_size;
    // A null or short file, such as one that could not be mapped, leaves both tables empty. Symbol
    // lookup then gives kNotFound.
    if (!f || size < sizeof(Elf64_Ehdr)) return;
    if (f[EI_MAG0] != ELFMAG0 || f[EI_MAG1] != ELFMAG1 || f[EI_MAG2] != ELFMAG2 ||
        f[EI_MAG3] != ELFMAG3 || f[EI_CLASS] != ELFCLASS64) {
        return;
    }
    auto shoff = field<std::uint64_t>(f, offsetof(Elf64_Ehdr, e_shoff));
    auto shentsize = field<std::uint16_t>(f, offsetof(Elf64_Ehdr, e_shentsize));
    auto shnum = field<std::uint16_t>(f, offsetof(Elf64_Ehdr, e_shnum));
    // The whole section header table must lie in the file before any entry is read, so the entry
    // reads below stay in bounds.
    if (shentsize != sizeof(Elf64_Shdr) ||
        !rangeInside(shoff, std::uint64_t{shnum} * shentsize, size)) {
        return;
    }
    for (std::uint16_t i = 0; i < shnum; ++i) {
        std::uint64_t at = shoff + std::uint64_t{i} * shentsize;
        auto type = field<std::uint32_t>(f, at + offsetof(Elf64_Shdr, sh_type));
        if (type != SHT_SYMTAB && type != SHT_DYNSYM) continue;
        auto offset = field<std::uint64_t>(f, at + offsetof(Elf64_Shdr, sh_offset));
        auto length = field<std::uint64_t>(f, at + offsetof(Elf64_Shdr, sh_size));
        auto entsize = field<std::uint64_t>(f, at + offsetof(Elf64_Shdr, sh_entsize));
        auto link = field<std::uint32_t>(f, at + offsetof(Elf64_Shdr, sh_link));
        // sh_link names the string table section, and it must be a valid index before its header
        // is read.
        if (entsize != sizeof(Elf64_Sym) || !rangeInside(offset, length, size) || link >= shnum) {
            continue;
        }
        std::uint64_t strAt = shoff + std::uint64_t{link} * shentsize;
        auto strOffset = field<std::uint64_t>(f, strAt + offsetof(Elf64_Shdr, sh_offset));
        auto strSize = field<std::uint64_t>(f, strAt + offsetof(Elf64_Shdr, sh_size));
        if (!rangeInside(strOffset, strSize, size)) continue;
        // When the file has several tables of one type, the last one wins.
        ElfSymbolTable& table = type == SHT_DYNSYM ? image->dynsym : image->symtab;
        table.symbols = f + offset;
        table.count = length / sizeof(Elf64_Sym);
        table.strings = reinterpret_cast<const char*>(f + strOffset);
        table.stringsSize = strSize;
    }
}

struct Candidate {
    const ElfSymbolTable* table;
    std::uint64_t index;
    std::uint64_t value;
};

// Keeps in best the function symbol, defined in the file, that covers wanted and has the highest
// value. On equal values the first one found stays, so dynsym beats symtab when it is searched
// first.
void searchTable(const ElfSymbolTable& table, std::uint64_t wanted, Candidate* best) {
    for (std::uint64_t i = 0; i < table.count; ++i) {
        const std::uint8_t* sym = table.symbols + i * sizeof(Elf64_Sym);
        auto info = field<std::uint8_t>(sym, offsetof(Elf64_Sym, st_info));
        auto shndx = field<std::uint16_t>(sym, offsetof(Elf64_Sym, st_shndx));
        auto value = field<std::uint64_t>(sym, offsetof(Elf64_Sym, st_value));
        auto size = field<std::uint64_t>(sym, offsetof(Elf64_Sym, st_size));
        int type = ELF64_ST_TYPE(info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || shndx == SHN_UNDEF) continue;
        if (value > wanted) continue;
        // A pc past the symbol's end belongs to something the tables do not name.
        if (size == 0 ? wanted != value : wanted - value >= size) continue;
        if (best->table && value <= best->value) continue;
        *best = {&table, i, value};
    }
}

// Shared by both lookup callbacks in find_symbol. A later result replaces an earlier one unless
// its address is lower.
struct NameResult {
    bool underscore;  // ELF names get the Mach-O leading "_" reports carry
    char name[kNameBufferSize];
    bool found;
    std::uint64_t address;
};

}  // namespace

// Every failure after the task reference is taken goes through image_free, which drops the
// reference and frees the name. A record with a null name has therefore been released already.
template <class I>
Status image_init_with_file(Image* image, task_t task, std::uint64_t headerAddress,
                            const char* path, const std::uint8_t* file, std::uint64_t fileSize) {
    // Zeroing first gives every field not set below a cleared value, including owns_file and the
    // eh_frame and uuid fields.
    memset<I>(image, 0, sizeof *image);
    image->task = task;
    pf::darwin::task_reference(task);
    image->header_address = headerAddress;
    image->byte_order = byte_order_native<I>();

    std::uint32_t magic = 0;
    // The header's magic number decides the format. Mach-O images get their name copied first,
    // then are filled in by the Mach-O reader.
    if (task_read<I>(task, headerAddress, &magic, sizeof magic) == pf::darwin::KERN_SUCCESS &&
        macho_magic<I>(magic)) {
        Status status = kNoMemory;
        std::size_t pathLength = strlen<I>(path);
        image->name = static_cast<char*>(node_allocate(pathLength + 1));
        if (image->name) {
            memcpy<I>(image->name, path, pathLength + 1);
            status = macho_image_init<I>(image, task, headerAddress);
        }
        if (status != kSuccess) image_free<I>(image);
        return status;
    }

    Elf64_Ehdr header;
    if (task_read<I>(task, headerAddress, &header, sizeof header) != pf::darwin::KERN_SUCCESS) {
        image_free<I>(image);
        return kInternal;
    }
    // Only 64-bit little-endian ELF with standard program header entries is accepted. Anything
    // else returns kInvalidArgument.
    if (header.e_ident[EI_MAG0] != ELFMAG0 || header.e_ident[EI_MAG1] != ELFMAG1 ||
        header.e_ident[EI_MAG2] != ELFMAG2 || header.e_ident[EI_MAG3] != ELFMAG3 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0) {
        image_free<I>(image);
        return kInvalidArgument;
    }
    image->m64 = true;
    cpuNumbers(header.e_machine, &image->cpu_type, &image->cpu_subtype);

    // The first loadable segment holds the header; the extent runs to the end of the last
    // executable one.
    bool haveFirst = false;
    std::uint64_t firstVaddr = 0;
    std::uint64_t textEnd = 0;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (safe_read<I>(task, headerAddress,
                         static_cast<std::int64_t>(header.e_phoff + std::uint64_t{i} * sizeof ph),
                         &ph, sizeof ph) != kSuccess) {
            image_free<I>(image);
            return kInvalidArgument;
        }
        if (ph.p_type != PT_LOAD) continue;
        if (!haveFirst) {
            haveFirst = true;
            firstVaddr = ph.p_vaddr;
        }
        std::uint64_t end;
        // A PF_X segment whose end overflows is ignored rather than wrapping textEnd.
        if ((ph.p_flags & PF_X) && !__builtin_add_overflow(ph.p_vaddr, ph.p_memsz, &end) &&
            end > textEnd) {
            textEnd = end;
        }
    }
    if (!haveFirst || textEnd <= firstVaddr) {
        image_free<I>(image);
        return kInvalidArgument;
    }
    // The slide maps file addresses to task addresses. For example, a header at 0x7f0000400000
    // with the first PT_LOAD at vaddr 0 gives slide 0x7f0000400000. An executable segment at
    // 0x1000 with memsz 0x2000 then makes text_size 0x3000.
    image->slide = static_cast<std::int64_t>(headerAddress - firstVaddr);
    image->text_size = textEnd - firstVaddr;
    readEhFrame<I>(image, header);
    // Stops at the first PT_NOTE segment that yields a build id.
    for (std::uint16_t i = 0; i < header.e_phnum && !image->has_uuid; ++i) {
        Elf64_Phdr ph;
        if (safe_read<I>(task, headerAddress,
                         static_cast<std::int64_t>(header.e_phoff + std::uint64_t{i} * sizeof ph),
                         &ph, sizeof ph) != kSuccess ||
            ph.p_type != PT_NOTE) {
            continue;
        }
        readBuildId<I>(image, ph.p_vaddr + static_cast<std::uint64_t>(image->slide), ph.p_memsz);
    }

    std::size_t pathLength = strlen<I>(path);
    image->name = static_cast<char*>(node_allocate(pathLength + 1));
    if (!image->name) {
        image_free<I>(image);
        return kNoMemory;
    }
    memcpy<I>(image->name, path, pathLength + 1);
    // The file pointer is only borrowed here; image_init sets owns_file when the mapping is its
    // own.
    image->file = file;
    image->file_size = fileSize;
    readSymbolTables(image);
    return kSuccess;
}

// An open, stat or mmap failure, or an empty or non-regular file, is not an error. The image is
// still built, only without symbol tables.
template <class I>
Status image_init(Image* image, task_t task, std::uint64_t headerAddress, const char* path) {
    const std::uint8_t* file = nullptr;
    std::uint64_t size = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p =
                mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                file = static_cast<const std::uint8_t*>(p);
                size = static_cast<std::uint64_t>(st.st_size);
            }
        }
        // The descriptor can be closed at once, since the mapping stays valid without it.
        close(fd);
    }
    Status status = image_init_with_file<I>(image, task, headerAddress, path, file, size);
    if (status == kSuccess) {
        image->owns_file = file != nullptr;
    } else if (file) {
        munmap(const_cast<std::uint8_t*>(file), size);
    }
    return status;
}

template <class I>
void image_free(Image* image) {
    // Releases the parts in turn: load commands, the owned file mapping, the name, and the task
    // reference taken at init.
    if (image->has_load_cmds) async_mobject_free<I>(&image->load_cmds);
    image->has_load_cmds = false;
    if (image->owns_file && image->file) {
        munmap(const_cast<std::uint8_t*>(image->file), image->file_size);
    }
    node_deallocate(image->name);
    image->name = nullptr;
    image->file = nullptr;
    pf::darwin::task_deallocate(image->task);
}

template <class I>
Status image_map_section(const Image* image, const char* segment, const char* section,
                         AsyncMobject* mobj) {
    if (image->format == kImageMachO) return macho_map_section<I>(image, segment, section, mobj);
    // For ELF, the only section offered is __TEXT/__eh_frame, mapped over the range readEhFrame
    // found.
    if (strcmp<I>(segment, "__TEXT") != 0 || strcmp<I>(section, "__eh_frame") != 0 ||
        !image->eh_frame) {
        return kNotFound;
    }
    return async_mobject_init<I>(mobj, image->task, image->eh_frame, image->eh_frame_size, false);
}

template <class I>
bool image_contains_address(const Image* image, std::uint64_t address) {
    // Covers [header_address, header_address + text_size). The check comes before the subtraction,
    // so it cannot wrap.
    return address >= image->header_address && address - image->header_address < image->text_size;
}

template <class I>
Status image_find_symbol(const Image* image, std::uint64_t pc, SymbolCallback callback,
                         void* context) {
    if (image->format == kImageMachO) return macho_find_symbol<I>(image, pc, callback, context);
    if (!image->dynsym.symbols && !image->symtab.symbols) return kNotFound;
    // Symbol values are file addresses, so the slide is taken off the pc before the search and
    // added back for the callback.
    std::uint64_t wanted = pc - static_cast<std::uint64_t>(image->slide);
    Candidate best{nullptr, 0, 0};
    searchTable(image->dynsym, wanted, &best);
    searchTable(image->symtab, wanted, &best);
    if (!best.table) return kNotFound;
    const std::uint8_t* sym = best.table->symbols + best.index * sizeof(Elf64_Sym);
    auto nameIndex = field<std::uint32_t>(sym, offsetof(Elf64_Sym, st_name));
    const char* strings = best.table->strings;
    std::uint64_t end = nameIndex;
    while (end < best.table->stringsSize && strings[end] != 0) ++end;
    // A name that is not terminated inside its string table is rejected rather than read past the
    // table.
    if (end >= best.table->stringsSize) return kInvalidArgument;
    callback(best.value + static_cast<std::uint64_t>(image->slide), strings + nameIndex, context);
    return kSuccess;
}

template <class I>
Status find_symbol(const Image* image, std::uint32_t strategy, ObjcCache* cache, std::uint64_t pc,
                   SymbolCallback callback, void* context) {
    NameResult result;
    result.found = false;
    // ELF names get the leading underscore so they read like Mach-O names in reports.
    result.underscore = image->format != kImageMachO;
    Status symbolStatus = kNotFound;
    bool succeeded = false;
    // Strategy bit 1 asks for symbol tables and bit 2 for Objective-C methods, the latter only
    // when a cache is given. If both succeed, the result with the higher address is kept.
    if (strategy & 1) {
        symbolStatus = image_find_symbol<I>(
            image, pc,
            [](std::uint64_t address, const char* name, void* ctx) {
                auto* r = static_cast<NameResult*>(ctx);
                if (r->found && address < r->address) return;
                std::size_t n = 0;
                if (r->underscore) r->name[n++] = '_';
                for (const char* c = name; n < kNameBufferSize - 1 && *c != 0; ++c)
                    r->name[n++] = *c;
                r->name[n] = 0;
                r->address = address;
                r->found = true;
            },
            &result);
        succeeded = symbolStatus == kSuccess;
    }
    if ((strategy & 2) && cache) {
        // "-[Class method]" or "+[...]", cut to the buffer (the closing bracket first).
        Status methodStatus = objc_find_method<I>(
            image, cache, pc,
            [](bool classMethod, AsyncString* className, AsyncString* methodName,
               std::uint64_t address, void* ctx) {
                auto* r = static_cast<NameResult*>(ctx);
                if (r->found && address < r->address) return;
                const char* cls;
                const char* method;
                if (async_string_pointer<I>(className, &cls) != kSuccess ||
                    async_string_pointer<I>(methodName, &method) != kSuccess) {
                    return;
                }
                std::size_t n = 0;
                auto put = [&](const char* text) {
                    for (; n < kNameBufferSize - 1 && *text != 0; ++text) r->name[n++] = *text;
                };
                put(classMethod ? "+[" : "-[");
                put(cls);
                put(" ");
                put(method);
                put("]");
                r->name[n] = 0;
                r->address = address;
                r->found = true;
            },
            &result);
        succeeded = succeeded || methodStatus == kSuccess;
    }
    // If neither lookup succeeded, the symbol-table status is returned, which is kNotFound when
    // bit 1 was not set. kInternal covers a lookup that reported success without calling back.
    if (!succeeded) return symbolStatus;
    if (!result.found) return kInternal;
    callback(result.address, result.name, context);
    return kSuccess;
}

template <class I>
void image_list_init(ImageList<I>* list, task_t task) {
    // The list holds its own task reference, released in image_list_free.
    list->task = task;
    pf::darwin::task_reference(task);
}

template <class I>
void image_list_free(ImageList<I>* list) {
    // Both the live nodes and every record parked on the removed stack are freed here, since
    // removal never frees a record.
    for (auto* n = list->list.head(); n; n = decltype(list->list)::next(n)) {
        image_free<I>(n->value);
        node_deallocate(n->value);
    }
    list->list.destroy();
    for (Image* image = list->removed.exchange(nullptr); image;) {
        Image* next = image->removed_next;
        image_free<I>(image);
        node_deallocate(image);
        image = next;
    }
    pf::darwin::task_deallocate(list->task);
}

template <class I>
Status image_list_append_image(ImageList<I>* list, Image* image) {
    // On success the list owns the record, and image_list_free releases it.
    return list->list.append(image) ? kSuccess : kNoMemory;
}

template <class I>
Status image_list_append(ImageList<I>* list, std::uint64_t headerAddress, const char* path) {
    auto* image = static_cast<Image*>(node_allocate(sizeof(Image)));
    if (!image) return kNoMemory;
    Status status = image_init<I>(image, list->task, headerAddress, path);
    if (status == kSuccess) status = image_list_append_image<I>(list, image);
    if (status != kSuccess) {
        // A null name means the failed init has already released the record, so only the memory is
        // returned. After a failed append the record is still live and is released first.
        if (image->name) image_free<I>(image);
        node_deallocate(image);
    }
    return status;
}

template <class I>
void image_list_remove(ImageList<I>* list, std::uint64_t headerAddress) {
    // The search runs between set_reading(true) and set_reading(false), and the node is unlinked
    // only after that.
    list->list.set_reading(true);
    auto* found = list->list.head();
    while (found && found->value->header_address != headerAddress) {
        found = decltype(list->list)::next(found);
    }
    Image* image = found ? found->value : nullptr;
    list->list.set_reading(false);
    if (!found) return;
    list->list.remove(found);
    // Readers may still hold the record: it is kept for the life of the list.
    Image* head = list->removed.load();
    // Lock-free push onto the removed stack: a failed compare_exchange_weak reloads head, and the
    // loop retries with it as the new link.
    do {
        image->removed_next = head;
    } while (!list->removed.compare_exchange_weak(head, image));
}

template <class I>
void image_list_set_reading(ImageList<I>* list, bool reading) {
    list->list.set_reading(reading);
}

// A null image starts at the head of the list. Otherwise the walk continues from the node the
// record's back-pointer names, and a record with no back-pointer ends the walk.
template <class I>
Image* image_list_next(ImageList<I>* list, Image* image) {
    using Node = typename AsyncList<I, Image*>::Node;
    Node* node;
    if (!image) {
        node = list->list.head();
    } else {
        node = static_cast<Node*>(image->node);
        if (!node) return nullptr;
        node = AsyncList<I, Image*>::next(node);
    }
    if (!node) return nullptr;
    // Publish the record's back-pointer once.
    auto* slot = reinterpret_cast<std::atomic<void*>*>(&node->value->node);
    void* expected = nullptr;
    slot->compare_exchange_strong(expected, node);
    return node->value;
}

template <class I>
Image* image_list_find_image(ImageList<I>* list, std::uint64_t address) {
    // A linear walk that returns the first image whose text range holds the address, or null.
    for (Image* image = image_list_next<I>(list, nullptr); image;
         image = image_list_next<I>(list, image)) {
        if (image_contains_address<I>(image, address)) return image;
    }
    return nullptr;
}

#define CECRASH_INSTANTIATE_IMAGE(I)                                                             \
    template class AsyncList<I, Image*>;                                                         \
    template Status image_init<I>(Image*, task_t, std::uint64_t, const char*);                   \
    template Status image_init_with_file<I>(Image*, task_t, std::uint64_t, const char*,          \
                                            const std::uint8_t*, std::uint64_t);                 \
    template void image_free<I>(Image*);                                                         \
    template bool image_contains_address<I>(const Image*, std::uint64_t);                        \
    template Status image_map_section<I>(const Image*, const char*, const char*, AsyncMobject*); \
    template Status image_find_symbol<I>(const Image*, std::uint64_t, SymbolCallback, void*);    \
    template Status find_symbol<I>(const Image*, std::uint32_t, ObjcCache*, std::uint64_t,       \
                                   SymbolCallback, void*);                                       \
    template void image_list_init<I>(ImageList<I>*, task_t);                                     \
    template void image_list_free<I>(ImageList<I>*);                                             \
    template Status image_list_append<I>(ImageList<I>*, std::uint64_t, const char*);             \
    template Status image_list_append_image<I>(ImageList<I>*, Image*);                           \
    template void image_list_remove<I>(ImageList<I>*, std::uint64_t);                            \
    template void image_list_set_reading<I>(ImageList<I>*, bool);                                \
    template Image* image_list_next<I>(ImageList<I>*, Image*);                                   \
    template Image* image_list_find_image<I>(ImageList<I>*, std::uint64_t);

CECRASH_INSTANTIATE_IMAGE(RPT)
CECRASH_INSTANTIATE_IMAGE(Tally)

}  // namespace cecrash
