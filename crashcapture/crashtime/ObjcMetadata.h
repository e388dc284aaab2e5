#pragma once

// Methods of a Mach-O image's class metadata (the object runtime's class, category and method
// records) for an address: the legacy module list of "__OBJC" and the modern class and category
// lists of "__DATA". Strings in target memory are read lazily. Crash-time safe: the only
// allocation is the class cache's one region of 16 KiB, from the virtual-memory allocator.

#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"
#include "crashcapture/crashtime/Image.h"
#include "crashcapture/crashtime/MemoryObject.h"

namespace cecrash {

// A NUL-terminated string in target memory, mapped the first time its length or text is asked.
struct AsyncString {
    const Image* image;
    std::uint64_t address;
    AsyncMobject mobj;
    bool mapped;
    std::uint64_t length;  // without the NUL
    bool loaded;
};
template <class I>
using async_string = AsyncString;

template <class I>
void async_string_init(AsyncString* string, const Image* image, std::uint64_t address);
// 5 when no NUL can be found before memory that cannot be mapped.
template <class I>
Status async_string_length(AsyncString* string, std::uint64_t* length);
// A local pointer to the text and its NUL; 7 when it cannot be mapped.
template <class I>
Status async_string_pointer(AsyncString* string, const char** pointer);
template <class I>
void async_string_free(AsyncString* string);

// The callback of a method lookup: class or instance method, the class name, the method name,
// the implementation's address.
using ObjcMethodCallback = void (*)(bool classMethod, AsyncString* className,
                                    AsyncString* methodName, std::uint64_t implementation,
                                    void* context);

// The method whose implementation is the greatest at or below pc: 0 and one callback, 8 when
// there is none, or the metadata's error (5, 9).
template <class I>
Status objc_find_method(const Image* image, ObjcCache* cache, std::uint64_t pc,
                        ObjcMethodCallback callback, void* context);

}  // namespace cecrash
