#pragma once

// The engine's two instances. Crash-time code is templates over one of these tags, explicitly
// instantiated in the crash-time library, so that each instance has its own statics (signal
// lists, image list, crash writer) and neither shares handlers with the other.

#include <cstdint>

namespace cecrash {

// The crash-reporting SDK's instance.
struct RPT {
    static constexpr const char* kClassPrefix = "RPTCECrash";
    static constexpr std::uint64_t kReportFileLimit = 262144;
    // The data directory's name below the caches directory.
    static constexpr const char* kDataDirectoryName = "com.kx.crashcapture";
    // Stacks are walked with the unwind-table readers before the frame-pointer reader.
    static constexpr bool kUnwindTableReaders = true;
    // A process name that is not valid UTF-8 is cut to its longest valid prefix (else none).
    static constexpr bool kProcessNameUtf8Prefix = true;
};

// The analytics SDK's instance: 64 KiB reports, frame pointers only, and no UTF-8 prefix of
// the process name. Its own data directory keeps the two instances' pending reports apart.
struct Tally {
    static constexpr const char* kClassPrefix = "TallyCECrash";
    static constexpr std::uint64_t kReportFileLimit = 65536;
    static constexpr const char* kDataDirectoryName = "com.kx.crashcapture.tally";
    static constexpr bool kUnwindTableReaders = false;
    static constexpr bool kProcessNameUtf8Prefix = false;
};

}  // namespace cecrash
