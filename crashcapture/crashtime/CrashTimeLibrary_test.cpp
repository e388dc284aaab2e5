// The crash-time libraries may not reach the allocator, operator new or delete, exceptions or
// mutexes: nm lists what their objects call from outside, and none of it may be one of those.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> undefinedSymbols(const std::string& library) {
    std::vector<std::string> out;
    std::string command = "nm -u --format=just-symbols '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        if (!name.empty() && name.back() != ':') out.push_back(name);
    }
    pclose(pipe);
    return out;
}

bool forbidden(const std::string& name) {
    static const char* const kExact[] = {"malloc",   "calloc",  "realloc",        "free",
                                         "strdup",   "strndup", "posix_memalign", "aligned_alloc",
                                         "memalign", "valloc",  "opendir",        "fopen"};
    for (const char* e : kExact) {
        if (name == e) return true;
    }
    static const char* const kPrefixes[] = {
        "_Znw",
        "_Zna",
        "_Zdl",
        "_Zda",  // operator new and delete
        "__cxa_throw",
        "__cxa_allocate_exception",
        "__cxa_rethrow",
        "__cxa_begin_catch",
        "_ZSt9terminate",
        "_ZSt16__throw",
        "_ZSt17__throw",
        "_ZSt18__throw",
        "_ZSt19__throw",
        "_ZSt20__throw",
        "_ZSt21__throw",
        "_ZSt24__throw",
        "_ZSt25__throw",  // std::__throw_*
        "pthread_mutex_",
        "pthread_rwlock_",
        "pthread_cond_",
        "_ZNSt5mutex",
        "__cxa_guard_acquire",  // a function-local static that is not constant-initialised
    };
    for (const char* p : kPrefixes) {
        if (name.rfind(p, 0) == 0) return true;
    }
    return false;
}

TEST(CrashTimeLibraryTest, CallsNoAllocatorExceptionOrLock) {
    for (const char* library : {CECRASH_CRASHTIME_LIBRARY, CECRASH_DARWIN_CRASHTIME_LIBRARY}) {
        SCOPED_TRACE(library);
        std::vector<std::string> symbols = undefinedSymbols(library);
        ASSERT_FALSE(symbols.empty()) << "nm listed nothing";
        for (const std::string& name : symbols) EXPECT_FALSE(forbidden(name)) << name;
    }
}

}  // namespace
