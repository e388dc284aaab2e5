#pragma once

// Loaded images as the crash writer reports them, and symbols for return addresses. An image
// is an ELF object: its headers are read from the task when it is added (header address,
// extent to the end of its last executable segment, CPU numbers, the GNU build-id as UUID),
// and its file is mapped then, so that .dynsym and .symtab can be searched at crash time
// without opening anything. The image list is kept ahead of time by the loader's events;
// crash-time readers walk it under set_reading. Crash-time safe, except adding an image.

#include <cstddef>
#include <cstdint>

#include "crashcapture/crashtime/AsyncList.h"
#include "crashcapture/crashtime/AsyncSafe.h"
#include "crashcapture/crashtime/MemoryObject.h"

namespace cecrash {

// One symbol table of an image's file: entries and their string table, both inside the file
// mapping.
struct ElfSymbolTable {
    const std::uint8_t* symbols;  // Elf64_Sym entries
    std::uint64_t count;
    const char* strings;
    std::uint64_t stringsSize;
};

enum ImageFormat : std::uint32_t {
    kImageElf = 0,
    kImageMachO = 1,
};

struct Image {
    std::uint32_t format;
    task_t task;
    std::uint64_t header_address;  // the ELF header in the task
    std::int64_t slide;            // header address minus the first segment's address
    char* name;                    // the file's path, owned
    std::uint32_t cpu_type;        // the phone's CPU numbers for e_machine
    std::uint32_t cpu_subtype;
    std::uint64_t text_size;  // header address to the end of the last executable segment
    bool m64;
    bool has_uuid;
    std::uint8_t uuid[16];  // the build-id's first 16 bytes, zero-padded
    const ByteOrder* byte_order;
    const std::uint8_t* file;  // the file mapped read-only when the image was added
    std::uint64_t file_size;
    bool owns_file;  // the mapping is the image's (not given by the caller)
    ElfSymbolTable dynsym;
    ElfSymbolTable symtab;
    std::uint64_t eh_frame_hdr;   // PT_GNU_EH_FRAME in the task, 0 when there is none
    std::uint64_t eh_frame;       // the .eh_frame it points to, 0 when unknown
    std::uint64_t eh_frame_size;  // up to the end of the loaded segment holding it
    // Mach-O images (MachOImage.h): the header as read, the load commands' mapping.
    std::uint8_t header[28];
    std::uint64_t header_size;
    std::uint32_t ncmds;
    AsyncMobject load_cmds;
    bool has_load_cmds;
    std::uint64_t text_vmaddr;
    void* node;           // the image's list node, set the first time a walk passes it
    Image* removed_next;  // chain of removed images, kept until the list is freed
};
template <class I>
using image = Image;

// Reads the image at headerAddress from the task: a Mach-O image through its load commands
// (MachOImage.h), an ELF image with its file at path mapped for symbols. A header that is
// neither a Mach-O nor a 64-bit ELF header gives 5, an unreadable one 6.
template <class I>
Status image_init(Image* image, task_t task, std::uint64_t headerAddress, const char* path);
// As image_init, with the file's bytes given instead of mapped (fuzzing, tests). The bytes
// must outlive the image.
template <class I>
Status image_init_with_file(Image* image, task_t task, std::uint64_t headerAddress,
                            const char* path, const std::uint8_t* file, std::uint64_t fileSize);
template <class I>
void image_free(Image* image);
// header_address <= address < header_address + text_size.
template <class I>
bool image_contains_address(const Image* image, std::uint64_t address);

// Maps a section of the image by its Mach-O names. An ELF image has one: "__TEXT"/"__eh_frame",
// its .eh_frame found through PT_GNU_EH_FRAME. 8 when there is no such section, 3 when it
// cannot be mapped.
template <class I>
Status image_map_section(const Image* image, const char* segment, const char* section,
                         AsyncMobject* mobj);

using SymbolCallback = void (*)(std::uint64_t address, const char* name, void* context);

// The function symbol containing pc (by .dynsym, then .symtab; the nearest start wins, the
// first of equal starts stays, and a pc past the symbol's size finds nothing). The callback
// gets the start address and the name without the Mach-O "_". Returns 0, 8 or 5.
template <class I>
Status image_find_symbol(const Image* image, std::uint64_t pc, SymbolCallback callback,
                         void* context);

// Class-metadata lookup state for one report (ObjcMetadata.h): the sections of the image last
// walked and a cache of classes' read-only data (1024 slots in one 16 KiB region, allocated on
// the first insertion). ELF images carry no class metadata.
struct ObjcCache {
    bool legacy_checked;  // the modern metadata of an image was walked whole: no legacy lookups
    const Image* image;   // whose sections are mapped
    AsyncMobject objc_const, classlist, catlist, objc_data;
    bool const_mapped, classlist_mapped, catlist_mapped, data_mapped;
    std::uint32_t class_cache_size;  // 1024 once allocated
    std::uint64_t* class_keys;       // class data pointers
    std::uint64_t* class_values;     // addresses of their read-only data
};
template <class I>
Status objc_cache_init(ObjcCache* cache);
template <class I>
void objc_cache_free(ObjcCache* cache);

// Symbol lookup by strategy: bit 0 the symbol tables, bit 1 class metadata ("-[Class method]",
// Mach-O only). The nearer start wins; at equal starts the method. The callback gets the start
// address and the name (an ELF symbol with a leading "_"), at most 255 characters. Returns 0
// when found, else the symbol-table lookup's status (8 when it was not asked for).
template <class I>
Status find_symbol(const Image* image, std::uint32_t strategy, ObjcCache* cache, std::uint64_t pc,
                   SymbolCallback callback, void* context);

// The list of loaded images of one task.
template <class I>
struct ImageList {
    task_t task = nullptr;
    AsyncList<I, Image*> list;
    std::atomic<Image*> removed{nullptr};  // removed images: never freed while the list lives
};
template <class I>
using image_list = ImageList<I>;

template <class I>
void image_list_init(ImageList<I>* list, task_t task);
// Frees every image record (live and removed) (tests, process exit).
template <class I>
void image_list_free(ImageList<I>* list);
// Adds the image at headerAddress; an image that cannot be read is not added. Returns the
// image's status (3 when no memory could be had).
template <class I>
Status image_list_append(ImageList<I>* list, std::uint64_t headerAddress, const char* path);
// Adds an image already initialised (tests, fuzzing); the list owns it from then on.
template <class I>
Status image_list_append_image(ImageList<I>* list, Image* image);
// Unlinks the first image at headerAddress; its record stays allocated.
template <class I>
void image_list_remove(ImageList<I>* list, std::uint64_t headerAddress);
template <class I>
void image_list_set_reading(ImageList<I>* list, bool reading);
// The first image (null image) or the one after image; null at the end.
template <class I>
Image* image_list_next(ImageList<I>* list, Image* image);
template <class I>
Image* image_list_find_image(ImageList<I>* list, std::uint64_t address);

}  // namespace cecrash
