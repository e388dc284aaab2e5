/*
 * Finds the method of a Mach-O image whose implementation address is the greatest at or below a pc
 * by walking the object runtime's metadata twice. The first pass records the best implementation,
 * and the second passes the first method with that address to the caller's callback. Each walk
 * goes through walkMethods, which tries the legacy "__OBJC" module list and otherwise the modern
 * "__DATA" class and category lists. The modern lists are read through four section views held in
 * ObjcCache for one image at a time, plus a lazily allocated table of class read-only data
 * addresses. objc_cache_init must run before a cache is used and objc_cache_free after it. Method
 * and class names are AsyncStrings that map target memory only when asked.
 */
#include "crashcapture/crashtime/ObjcMetadata.h"

#include <sys/mman.h>

#include "crashcapture/crashtime/MachOImage.h"
#include "crashcapture/crashtime/ThreadState.h"

namespace cecrash {

namespace {

// async_string_length grows its search window by this step: 16384 bytes, then 32768, and so on.
constexpr std::uint64_t kStringPage = 16384;
// The keys and values arrays share one mmap region of 2 * 1024 * 8 = 16384 bytes, which
// objc_cache_free unmaps with the same size.
constexpr std::uint32_t kClassCacheSlots = 1024;
// classReadOnly returns kNotFound when this bit of the read-write flags word is clear.
constexpr std::uint32_t kRealized = 1u << 31;
// When set, classReadOnly reads the read-only record straight from the task instead of looking in
// "__objc_const" first.
constexpr std::uint32_t kReadOnlyOnHeap = 1u << 27;
// When this bit is set in a legacy class's info word, the method-lists word points at a single
// list. Otherwise it points at an array of list pointers.
constexpr std::uint32_t kLegacyNoMethodArray = 0x4000;

// Reads a pointer-sized word, 8 bytes for 64-bit images and 4 bytes zero-extended otherwise, in
// the image's byte order. memcpy allows unaligned pointers.
std::uint64_t wordAt(const Image* image, const std::uint8_t* p) {
    if (image->m64) {
        std::uint64_t v;
        __builtin_memcpy(&v, p, 8);
        return image->byte_order->swap64(v);
    }
    std::uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return image->byte_order->swap32(v);
}
std::uint32_t u32At(const Image* image, const std::uint8_t* p) {
    std::uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return image->byte_order->swap32(v);
}
std::uint16_t u16At(const Image* image, const std::uint8_t* p) {
    std::uint16_t v;
    __builtin_memcpy(&v, p, 2);
    return image->byte_order->swap16(v);
}

// Record sizes by the image's width.
struct Layout {
    std::uint64_t pointer;
    std::uint64_t classRecord;  // isa, superclass, cache, vtable, data
    std::uint64_t classData;    // offset of the data word
    std::uint64_t readWrite;    // flags, version, read-only pointer
    std::uint64_t readOnly;
    // Offset of the class name pointer inside the read-only record.
    std::uint64_t roName;
    std::uint64_t roMethods;
    // A category record holds its class pointer at one pointer width, its instance methods at two
    // and its class methods at three.
    std::uint64_t category;
    std::uint64_t methodImp;  // offset of the implementation in a method entry
};
// The local buffers ro[72] and classCopy[40] are sized for the 64-bit layout, which is the larger
// of the two.
constexpr Layout kLayout64{8, 40, 32, 16, 72, 24, 32, 48, 16};
constexpr Layout kLayout32{4, 20, 16, 12, 40, 16, 20, 24, 8};
const Layout& layoutOf(const Image* image) { return image->m64 ? kLayout64 : kLayout32; }

// A local view of [address, address + length) inside a mapped section, or null.
template <class I>
const std::uint8_t* inSection(const AsyncMobject* mobj, bool mapped, std::uint64_t address,
                              std::uint64_t length) {
    // An unmapped section behaves like an out-of-range address, so callers need only a null check.
    if (!mapped) return nullptr;
    return static_cast<const std::uint8_t*>(
        async_mobject_remap_address<I>(mobj, address, 0, length));
}

// Frees only the views that are actually mapped, so this works on a zeroed cache and after a
// partial mapSections. Clearing image forces the next mapSections to map again.
template <class I>
void unmapSections(ObjcCache* cache) {
    if (cache->const_mapped) async_mobject_free<I>(&cache->objc_const);
    if (cache->classlist_mapped) async_mobject_free<I>(&cache->classlist);
    if (cache->catlist_mapped) async_mobject_free<I>(&cache->catlist);
    if (cache->data_mapped) async_mobject_free<I>(&cache->objc_data);
    cache->const_mapped = cache->classlist_mapped = cache->catlist_mapped = cache->data_mapped =
        false;
    cache->image = nullptr;
}

// Maps the four sections of the modern metadata, unless the cache holds this image's already.
template <class I>
Status mapSections(const Image* image, ObjcCache* cache) {
    // A hit is decided only by comparing Image pointers.
    if (cache->image == image) return kSuccess;
    unmapSections<I>(cache);
    struct Wanted {
        const char* name;
        AsyncMobject* mobj;
        bool* mapped;
    } wanted[] = {{"__objc_const", &cache->objc_const, &cache->const_mapped},
                  {"__objc_classlist", &cache->classlist, &cache->classlist_mapped},
                  {"__objc_catlist", &cache->catlist, &cache->catlist_mapped},
                  {"__objc_data", &cache->objc_data, &cache->data_mapped}};
    // If any map fails, the views already mapped are released. The cache therefore holds either
    // all four sections of one image or none.
    for (const Wanted& w : wanted) {
        Status s = image_map_section<I>(image, "__DATA", w.name, w.mobj);
        if (s != kSuccess) {
            unmapSections<I>(cache);
            return s;
        }
        *w.mapped = true;
    }
    cache->image = image;
    return kSuccess;
}

// One method walk's fixed part: the image, the cache, whether class methods are walked, and
// where each method goes.
struct Walk {
    const Image* image;
    ObjcCache* cache;
    // Receives every method the walk finds; context is handed back to it unchanged.
    ObjcMethodCallback callback;
    void* context;
};

// Method and class names are passed as lazy strings, so no name memory is read unless the callback
// asks for it. The strings are freed as soon as the callback returns, so the callback must not
// keep them.
template <class I>
void emit(const Walk& walk, bool classMethod, std::uint64_t classNameAddress,
          std::uint64_t methodNameAddress, std::uint64_t implementation) {
    AsyncString className, methodName;
    async_string_init<I>(&className, walk.image, classNameAddress);
    async_string_init<I>(&methodName, walk.image, methodNameAddress);
    walk.callback(classMethod, &className, &methodName, implementation, walk.context);
    async_string_free<I>(&className);
    async_string_free<I>(&methodName);
}

// A modern method list: its head and entries must lie in "__objc_const".
template <class I>
Status walkMethodList(const Walk& walk, bool classMethod, std::uint64_t classNameAddress,
                      std::uint64_t listAddress) {
    const Image* image = walk.image;
    const std::uint8_t* head =
        inSection<I>(&walk.cache->objc_const, walk.cache->const_mapped, listAddress, 8);
    if (!head) return kInvalidData;
    // The head is an entry-size word, whose low two bits are masked off, followed by a count.
    std::uint64_t entrySize = u32At(image, head) & ~3u;
    std::uint64_t count = u32At(image, head + 4);
    std::uint64_t bytes;
    // A huge count times the entry size must not wrap into a small range that passes the check.
    if (__builtin_mul_overflow(entrySize, count, &bytes)) return kInvalidData;
    const Layout& l = layoutOf(image);
    // Each entry must hold a name word and an implementation word: at least 24 bytes on 64-bit and
    // 12 bytes on 32-bit. For example, entry size 24 with count 3 checks 72 bytes starting at
    // listAddress + 8.
    if (count > 0 && entrySize < l.methodImp + l.pointer) return kInvalidData;
    const std::uint8_t* entries =
        inSection<I>(&walk.cache->objc_const, walk.cache->const_mapped, listAddress + 8, bytes);
    // An empty list may yield no pointer; the loop below then does not run.
    if (!entries && bytes > 0) return kInvalidData;
    for (std::uint64_t i = 0; i < count; ++i) {
        // All entries were checked as one range above, so no check is needed per entry.
        const std::uint8_t* entry = entries + i * entrySize;
        emit<I>(walk, classMethod, classNameAddress, wordAt(image, entry),
                wordAt(image, entry + l.methodImp));
    }
    return kSuccess;
}

// Reads the read-only data of a class (by its data word) into ro: from the class cache, else
// through the read-write data of a realised class (8 when it is not realised).
template <class I>
Status classReadOnly(const Image* image, ObjcCache* cache, std::uint64_t dataWord,
                     std::uint8_t* ro) {
    const Layout& l = layoutOf(image);
    // The low two bits of the data word are masked off before it is used as an address or cache
    // key.
    std::uint64_t data = dataWord & ~std::uint64_t{3};
    // The slot is a direct-mapped index. For example, data 0x100c gives 0x403 % 1024 = 3.
    std::uint32_t slot = static_cast<std::uint32_t>((data / 4) % kClassCacheSlots);
    // Prefers the local view in "__objc_const" and otherwise copies from the task. Any read
    // failure becomes kInvalidData.
    auto fetch = [&](std::uint64_t address) -> Status {
        if (const std::uint8_t* p =
                inSection<I>(&cache->objc_const, cache->const_mapped, address, l.readOnly)) {
            memcpy<I>(ro, p, l.readOnly);
            return kSuccess;
        }
        return safe_read<I>(image->task, address, 0, ro, l.readOnly) == kSuccess ? kSuccess
                                                                                 : kInvalidData;
    };
    // A hit needs the table to be allocated, the key to match, and a nonzero value, since zero
    // marks an empty slot.
    if (cache->class_cache_size == kClassCacheSlots && cache->class_keys[slot] == data &&
        cache->class_values[slot] != 0) {
        return fetch(cache->class_values[slot]);
    }
    // The read-write record is 16 bytes on 64-bit and 12 on 32-bit. Its flags word is at offset 0
    // and its read-only pointer at offset 8 for both widths.
    std::uint8_t rw[16];
    if (safe_read<I>(image->task, data, 0, rw, l.readWrite) != kSuccess) return kInvalidData;
    std::uint32_t flags = u32At(image, rw);
    if (!(flags & kRealized)) return kNotFound;
    std::uint64_t roAddress = wordAt(image, rw + 8);
    Status s;
    if (flags & kReadOnlyOnHeap) {
        s = safe_read<I>(image->task, roAddress, 0, ro, l.readOnly) == kSuccess ? kSuccess
                                                                                : kInvalidData;
    } else {
        s = fetch(roAddress);
    }
    if (s != kSuccess) return s;
    // The table is allocated on the first successful lookup. If mmap fails, the size stays 0 and
    // allocation is retried on the next lookup.
    if (cache->class_cache_size == 0) {
        void* region = mmap(nullptr, 2 * kClassCacheSlots * sizeof(std::uint64_t),
                            PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region != MAP_FAILED) {  // zero-filled; without it lookups go uncached
            cache->class_keys = static_cast<std::uint64_t*>(region);
            cache->class_values = cache->class_keys + kClassCacheSlots;
            cache->class_cache_size = kClassCacheSlots;
        }
    }
    // The first class stored in a slot keeps it. A later class that maps to the same slot is never
    // cached.
    if (cache->class_cache_size == kClassCacheSlots && cache->class_keys[slot] == 0) {
        cache->class_keys[slot] = data;
        cache->class_values[slot] = roAddress;
    }
    return kSuccess;
}

// The methods of one class record (local bytes): 8 when the class is not realised.
template <class I>
Status walkClass(const Walk& walk, const std::uint8_t* classRecord, bool classMethod) {
    const Layout& l = layoutOf(walk.image);
    // The buffer is sized for the 64-bit read-only record and receives that record from
    // classReadOnly.
    std::uint8_t ro[72];
    Status s =
        classReadOnly<I>(walk.image, walk.cache, wordAt(walk.image, classRecord + l.classData), ro);
    if (s != kSuccess) return s;
    std::uint64_t methods = wordAt(walk.image, ro + l.roMethods);
    // A null method-list pointer means the class has no methods, which is not an error.
    if (methods == 0) return kSuccess;
    return walkMethodList<I>(walk, classMethod, wordAt(walk.image, ro + l.roName), methods);
}

template <class I>
Status walkModern(const Walk& walk) {
    const Image* image = walk.image;
    ObjcCache* cache = walk.cache;
    Status s = mapSections<I>(image, cache);
    if (s != kSuccess) return s;
    const Layout& l = layoutOf(image);
    Status last = kSuccess;
    // The class list holds pointer-sized entries, and a trailing partial entry is ignored. For
    // example, 20 bytes on 64-bit gives 2 classes.
    std::uint64_t classes = cache->classlist.length / l.pointer;
    for (std::uint64_t i = 0; i < classes; ++i) {
        const std::uint8_t* entry = inSection<I>(
            &cache->classlist, true, cache->classlist.task_address + i * l.pointer, l.pointer);
        if (!entry) return kInvalidData;
        const std::uint8_t* cls =
            inSection<I>(&cache->objc_data, true, wordAt(image, entry), l.classRecord);
        if (!cls) return kInvalidData;
        last = walkClass<I>(walk, cls, false);
        // When a class is not realised, its metaclass is skipped as well.
        if (last == kNotFound) continue;  // not realised
        if (last != kSuccess) return last;
        // The metaclass is found through the class record's first word.
        std::uint64_t isa = wordAt(image, cls);
        // For arm64 images whose isa has the low bit set, only the bits kept by the mask are used
        // as the metaclass address.
        if (image->cpu_type == kCpuTypeArm64 && (isa & 1)) {
            isa &= image->m64 ? 0x1fffffff8ull : ~std::uint64_t{7};
        }
        const std::uint8_t* meta = inSection<I>(&cache->objc_data, true, isa, l.classRecord);
        if (!meta) return kInvalidData;
        last = walkClass<I>(walk, meta, true);
        // A metaclass that is not realised is tolerated.
        if (last != kSuccess && last != kNotFound) return last;
    }
    std::uint64_t categories = cache->catlist.length / l.pointer;
    for (std::uint64_t i = 0; i < categories; ++i) {
        const std::uint8_t* entry = inSection<I>(
            &cache->catlist, true, cache->catlist.task_address + i * l.pointer, l.pointer);
        if (!entry) return kInvalidData;
        const std::uint8_t* category =
            inSection<I>(&cache->objc_const, cache->const_mapped, wordAt(image, entry), l.category);
        if (!category) return kInvalidData;
        // The class may live in another image: read it from the task then.
        std::uint64_t classAddress = wordAt(image, category + l.pointer);
        std::uint8_t classCopy[40];
        const std::uint8_t* cls =
            inSection<I>(&cache->objc_data, true, classAddress, l.classRecord);
        // Reads from the task are bounded by the class-record size and checked.
        if (!cls) {
            if (safe_read<I>(image->task, classAddress, 0, classCopy, l.classRecord) != kSuccess) {
                return kInvalidData;
            }
            cls = classCopy;
        }
        std::uint8_t ro[72];
        last = classReadOnly<I>(image, cache, wordAt(image, cls + l.classData), ro);
        if (last == kNotFound) continue;
        if (last != kSuccess) return last;
        std::uint64_t className = wordAt(image, ro + l.roName);
        // Both method lists are looked up in this image's "__objc_const", even when the class
        // lives elsewhere.
        std::uint64_t instanceMethods = wordAt(image, category + 2 * l.pointer);
        std::uint64_t classMethods = wordAt(image, category + 3 * l.pointer);
        if (instanceMethods != 0) {
            last = walkMethodList<I>(walk, false, className, instanceMethods);
            if (last != kSuccess && last != kNotFound) return last;
        }
        if (classMethods != 0) {
            last = walkMethodList<I>(walk, true, className, classMethods);
            if (last != kSuccess && last != kNotFound) return last;
        }
    }
    // The result is the status of the last step, so a walk whose final class was not realised
    // returns kNotFound. Only a fully successful walk marks the cache so that later walks skip the
    // legacy probe.
    if (last == kSuccess) cache->legacy_checked = true;
    return last;
}

// A legacy class record (40 bytes, 32-bit) read from the task: its method lists.
template <class I>
Status walkLegacyClass(const Walk& walk, const std::uint8_t* cls, bool classMethod) {
    const Image* image = walk.image;
    std::uint64_t className = u32At(image, cls + 8);
    std::uint32_t info = u32At(image, cls + 16);
    std::uint64_t lists = u32At(image, cls + 28);
    if (lists == 0) return kSuccess;
    // A list has its count at offset 4 and 12-byte entries from offset 8, each with the name at 0
    // and the implementation at 8. For example, entry 2 starts at list + 32.
    auto walkList = [&](std::uint64_t list) -> Status {
        std::uint8_t head[8];
        if (safe_read<I>(image->task, list, 0, head, sizeof head) != kSuccess) return kInvalidData;
        std::uint32_t count = u32At(image, head + 4);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t entry[12];
            if (safe_read<I>(image->task, list + 8 + std::uint64_t{i} * 12, 0, entry,
                             sizeof entry) != kSuccess) {
                return kInvalidData;
            }
            emit<I>(walk, classMethod, className, u32At(image, entry), u32At(image, entry + 8));
        }
        return kSuccess;
    };
    if (info & kLegacyNoMethodArray) return walkList(lists);
    // The array of list pointers ends at a zero word or 0xffffffff. A failed read ends the loop
    // with kInvalidData.
    for (std::uint64_t at = lists;; at += 4) {
        std::uint8_t word[4];
        if (safe_read<I>(image->task, at, 0, word, 4) != kSuccess) return kInvalidData;
        std::uint32_t list = u32At(image, word);
        if (list == 0 || list == 0xffffffffu) return kSuccess;
        Status s = walkList(list);
        if (s != kSuccess) return s;
    }
}

// walkMethods moves on to the modern walk only when this returns kNotFound.
template <class I>
Status walkLegacy(const Walk& walk) {
    const Image* image = walk.image;
    AsyncMobject modules;
    Status s = image_map_section<I>(image, "__OBJC", "__module_info", &modules);
    if (s != kSuccess) return s;
    // Each module entry is 16 bytes with its symbol table pointer at offset 12. The loop stops at
    // the first error.
    for (std::uint64_t at = 0; at + 16 <= modules.length && s == kSuccess; at += 16) {
        const auto* module = static_cast<const std::uint8_t*>(
            async_mobject_remap_address<I>(&modules, modules.task_address + at, 0, 16));
        // A module that cannot be remapped, or that has a null symbol table, is skipped.
        std::uint64_t symtab = module ? u32At(image, module + 12) : 0;
        if (symtab == 0) continue;
        std::uint8_t head[12];
        if (safe_read<I>(image->task, symtab, 0, head, sizeof head) != kSuccess) {
            s = kInvalidData;
            break;
        }
        // The class count is 16 bits at offset 8, and 4-byte class pointers follow from symtab +
        // 12.
        std::uint16_t classCount = u16At(image, head + 8);
        for (std::uint16_t i = 0; i < classCount && s == kSuccess; ++i) {
            std::uint8_t word[4], cls[40], meta[40];
            if (safe_read<I>(image->task, symtab + 12 + std::uint64_t{i} * 4, 0, word, 4) !=
                    kSuccess ||
                safe_read<I>(image->task, u32At(image, word), 0, cls, sizeof cls) != kSuccess) {
                s = kInvalidData;
                break;
            }
            s = walkLegacyClass<I>(walk, cls, false);
            if (s != kSuccess) break;
            // The metaclass pointer is the class record's first word.
            if (safe_read<I>(image->task, u32At(image, cls), 0, meta, sizeof meta) != kSuccess) {
                s = kInvalidData;
                break;
            }
            s = walkLegacyClass<I>(walk, meta, true);
        }
    }
    // modules is freed on every path once mapping succeeded.
    async_mobject_free<I>(&modules);
    return s;
}

// Every method of the image: the legacy module list when the image has one, else the modern
// lists.
template <class I>
Status walkMethods(const Walk& walk) {
    // Any legacy result other than kNotFound, success included, ends the walk without trying the
    // modern lists.
    if (!walk.cache->legacy_checked) {
        Status s = walkLegacy<I>(walk);
        if (s != kNotFound) return s;
    }
    return walkModern<I>(walk);
}

}  // namespace

// Zeroing leaves all views unmapped, image null and the class table absent. The first mapSections
// then maps, and objc_cache_free has nothing to release.
template <class I>
Status objc_cache_init(ObjcCache* cache) {
    memset<I>(cache, 0, sizeof *cache);
    return kSuccess;
}

template <class I>
void objc_cache_free(ObjcCache* cache) {
    unmapSections<I>(cache);
    // The size matches the mmap in classReadOnly.
    if (cache->class_cache_size != 0) {
        munmap(cache->class_keys, 2 * kClassCacheSlots * sizeof(std::uint64_t));
    }
    cache->class_cache_size = 0;
    cache->class_keys = cache->class_values = nullptr;
}

template <class I>
void async_string_init(AsyncString* string, const Image* image, std::uint64_t address) {
    // Nothing is mapped yet; async_string_length maps the text on demand.
    memset<I>(string, 0, sizeof *string);
    string->image = image;
    string->address = address;
}

// Each round maps again from the string's start with one more page, while the scan resumes where
// the last round stopped. For example, a 20000-byte string fails to find a NUL in the first 16384
// bytes, then finds it in the 32768-byte window. The length and the last mapping are kept for
// async_string_pointer.
template <class I>
Status async_string_length(AsyncString* string, std::uint64_t* length) {
    if (!string->loaded) {
        std::uint64_t scanned = 0;
        for (std::uint64_t pages = 1;; ++pages) {
            if (string->mapped) async_mobject_free<I>(&string->mobj);
            string->mapped = false;
            std::uint64_t want = pages * kStringPage;
            // Rejects a window that would wrap past the top of the address space.
            if (string->address + want < string->address) return kInvalidArgument;
            if (async_mobject_init<I>(&string->mobj, string->image->task, string->address, want,
                                      false) != kSuccess) {
                return kInvalidArgument;
            }
            string->mapped = true;
            const auto* bytes = reinterpret_cast<const char*>(string->mobj.address);
            for (; scanned < string->mobj.length; ++scanned) {
                if (bytes[scanned] == 0) break;
            }
            if (scanned < string->mobj.length) break;
            // A mapping shorter than requested with no NUL means the string runs into unreadable
            // memory.
            if (string->mobj.length < want) return kInvalidArgument;  // the next byte is unmapped
        }
        string->length = scanned;
        string->loaded = true;
    }
    *length = string->length;
    return kSuccess;
}

template <class I>
Status async_string_pointer(AsyncString* string, const char** pointer) {
    std::uint64_t length;
    Status s = async_string_length<I>(string, &length);
    if (s != kSuccess) return s;
    // length + 1 covers the text and its NUL, both of which async_string_length already found
    // inside the mapping.
    const void* p = async_mobject_remap_address<I>(&string->mobj, string->address, 0, length + 1);
    if (!p) return kAccessDenied;
    *pointer = static_cast<const char*>(p);
    return kSuccess;
}

template <class I>
void async_string_free(AsyncString* string) {
    if (string->mapped) async_mobject_free<I>(&string->mobj);
    string->mapped = false;
    // Clearing loaded makes a reused string scan again.
    string->loaded = false;
}

template <class I>
Status objc_find_method(const Image* image, ObjcCache* cache, std::uint64_t pc,
                        ObjcMethodCallback callback, void* context) {
    if (image->format != kImageMachO) return kNotFound;
    struct Nearest {
        std::uint64_t pc;
        bool found;
        std::uint64_t best;
    } nearest{pc, false, 0};
    Walk first{image, cache,
               [](bool, AsyncString*, AsyncString*, std::uint64_t imp, void* ctx) {
                   auto* n = static_cast<Nearest*>(ctx);
                   if (imp <= n->pc && (!n->found || imp > n->best)) {
                       n->found = true;
                       n->best = imp;
                   }
               },
               &nearest};
    Status s = walkMethods<I>(first);
    // When no candidate is found, a failed walk reports its error and a clean walk reports
    // kNotFound.
    if (!nearest.found) return s == kSuccess ? kNotFound : s;
    struct Caller {
        std::uint64_t wanted;
        bool called;
        ObjcMethodCallback callback;
        void* context;
    } caller{nearest.best, false, callback, context};
    // Only the first method with the chosen implementation reaches the caller; later duplicates
    // are ignored.
    Walk second{image, cache,
                [](bool classMethod, AsyncString* className, AsyncString* methodName,
                   std::uint64_t imp, void* ctx) {
                    auto* c = static_cast<Caller*>(ctx);
                    if (c->called || imp != c->wanted) return;
                    c->called = true;
                    c->callback(classMethod, className, methodName, imp, c->context);
                },
                &caller};
    // The second walk's status is ignored; the result depends only on whether the callback ran.
    walkMethods<I>(second);
    return caller.called ? kSuccess : kNotFound;
}

// Explicit instantiations for each I; the helpers in the anonymous namespace are instantiated
// through these.
#define CECRASH_INSTANTIATE_OBJC_METADATA(I)                                       \
    template Status objc_cache_init<I>(ObjcCache*);                                \
    template void objc_cache_free<I>(ObjcCache*);                                  \
    template void async_string_init<I>(AsyncString*, const Image*, std::uint64_t); \
    template Status async_string_length<I>(AsyncString*, std::uint64_t*);          \
    template Status async_string_pointer<I>(AsyncString*, const char**);           \
    template void async_string_free<I>(AsyncString*);                              \
    template Status objc_find_method<I>(const Image*, ObjcCache*, std::uint64_t,   \
                                        ObjcMethodCallback, void*);

CECRASH_INSTANTIATE_OBJC_METADATA(RPT)
CECRASH_INSTANTIATE_OBJC_METADATA(Tally)

}  // namespace cecrash
