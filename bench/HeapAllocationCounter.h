// Counts the program's heap allocations, for benchmarks whose code must not allocate (crash-time
// writers). Include it in exactly one source of a benchmark program: it replaces malloc, calloc
// and realloc (or, in a sanitized build, installs the sanitizer's allocation hook instead).
#pragma once

#include <atomic>
#include <cstddef>

namespace kx_bench {

inline std::atomic<long> heapAllocations{0};

}  // namespace kx_bench

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's allocation hooks (its header ships with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));
namespace kx_bench {
[[maybe_unused]] inline const bool heapAllocationHookInstalled = [] {
    __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, std::size_t) { heapAllocations.fetch_add(1); },
        [](const volatile void*) {});
    return true;
}();
}  // namespace kx_bench
#else
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t size) {
    kx_bench::heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    kx_bench::heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    kx_bench::heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
#endif
