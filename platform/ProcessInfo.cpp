/*
 * Answers questions about the running process and machine from the process environment, /proc
 * files and sysconf. Each question is answered afresh on every call; the only state is an optional
 * process name, which a mutex guards and which replaces the executable's file name once set. The
 * single instance is created on first use and never destroyed. globallyUniqueString combines a
 * random UUID with the pid and a process-wide counter.
 */
#include "platform/ProcessInfo.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace pf {

namespace {

std::string readSelfExe() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // The path is not NUL-terminated by readlink, so its returned length bounds the copy; failure
    // gives an empty path.
    if (length <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string upperUUID() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The kernel's generator through the standard library as the fallback.
        for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
    }
    // Forces the version nibble to 4 and the variant bits to 10, so with the format below the
    // character at index 14 (8 hex digits, a dash, 4 digits, a dash) is always '4'.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // variant 1
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace

ProcessInfo& ProcessInfo::processInfo() {
    // A function-local static is initialised once even under concurrent first calls, so every
    // caller gets the same instance.
    static ProcessInfo* instance = new ProcessInfo;  // lives until exit, used by late logging
    return *instance;
}

std::map<std::string, std::string> ProcessInfo::environment() const {
    std::map<std::string, std::string> variables;
    // Tolerates a null environ; an entry without '=' is skipped, and for a duplicated name emplace
    // keeps the first.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text = *entry;
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

std::optional<std::string> ProcessInfo::environmentValue(std::string_view name) const {
    // Copied because getenv needs a NUL-terminated name and a string_view need not end in one.
    std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
}

std::string ProcessInfo::processName() const {
    {
        // The lock covers only the cached name; the fallback below reads no shared state.
        std::lock_guard lock(mutex_);
        if (processName_) return *processName_;
    }
    std::string path = executablePath();
    auto slash = path.find_last_of('/');
    // The text after the last slash: "/usr/bin/widget" gives "widget", and an empty path (readlink
    // failed) gives an empty name, hence the fallback.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? std::string(program_invocation_short_name) : name;
}

void ProcessInfo::setProcessName(std::string name) {
    std::lock_guard lock(mutex_);
    processName_ = std::move(name);
}

pid_t ProcessInfo::processIdentifier() const { return ::getpid(); }

std::vector<std::string> ProcessInfo::arguments() const {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Splits at each NUL: "a\0\0b\0" gives "a", "", "b". The final NUL leaves start at the size,
    // so no empty trailing argument appears; an unreadable file gives an empty vector.
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::string ProcessInfo::executablePath() const { return readSelfExe(); }

std::string ProcessInfo::hostName() const {
    // Zero-filled, with one byte kept back from gethostname, so the result stays NUL-terminated
    // even when the name is cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

std::chrono::duration<double> ProcessInfo::systemUptime() const {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds plus nanoseconds: 12 s and 500000000 ns give 12.5 s.
    return std::chrono::duration<double>(static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
}

std::optional<Date> ProcessInfo::bootTime() const {
    std::ifstream file("/proc/stat");
    std::string word;
    // Scans word by word for the btime key and reads the number after it; a missing key or an
    // unreadable number gives nothing.
    while (file >> word) {
        if (word == "btime") {
            long long seconds = 0;
            if (file >> seconds) return Date::fromUnixTime(static_cast<double>(seconds));
            return std::nullopt;
        }
    }
    return std::nullopt;
}

unsigned ProcessInfo::processorCount() const {
    long count = ::sysconf(_SC_NPROCESSORS_CONF);
    // sysconf gives -1 on failure; the count then falls back to 1 so callers never get 0.
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

unsigned ProcessInfo::activeProcessorCount() const {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::uint64_t ProcessInfo::physicalMemory() const {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Multiplied in 64 bits: 4000000 pages of 4096 bytes give 16384000000 bytes.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::string ProcessInfo::globallyUniqueString() const {
    static std::atomic<std::uint64_t> counter{0};
    // The pre-increment makes the first counter 1; within one process the counter alone keeps the
    // strings distinct even if the random part repeated.
    return upperUUID() + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace pf
