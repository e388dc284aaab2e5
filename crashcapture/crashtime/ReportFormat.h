#pragma once

// The crash report file's crash-time encoder: one protocol-buffer field at a time, in the
// standard wire format, straight into a crash-time file (or only sized, with no file), and
// the signal and code names reports carry. The file is "cecrash", version 1, then one
// cecrash.CrashReport message (cecrash.proto); readers decode it with protobuf-c.

#include <cstddef>
#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"

namespace cecrash {

inline constexpr char kReportMagic[7] = {'c', 'e', 'c', 'r', 'a', 's', 'h'};
inline constexpr std::uint8_t kReportVersion = 1;

// Field types in protobuf-c's numbering.
enum class FieldType : std::uint32_t {
    Int32 = 0,
    Sint32,
    Sfixed32,
    Int64,
    Sint64,
    Sfixed64,
    Uint32,
    Fixed32,
    Uint64,
    Fixed64,
    Float,
    Double,
    Bool,
    Enum,
    String,
    Bytes,
    Message,
};

// The value of a bytes field.
struct BinaryData {
    std::size_t len;
    const std::uint8_t* data;
};

// The values the engine writes for this host: IPHONE_OS, and X86_64 (the phone's arm64 has no
// value of its own and wrote ARCHITECTURE_UNKNOWN, 6; this host has one).
inline constexpr std::uint32_t RPTCECrashReportHostOperatingSystem = 1;
inline constexpr std::uint32_t RPTCECrashReportHostArchitecture = 1;
inline constexpr std::uint32_t TallyCECrashReportHostOperatingSystem =
    RPTCECrashReportHostOperatingSystem;
inline constexpr std::uint32_t TallyCECrashReportHostArchitecture =
    RPTCECrashReportHostArchitecture;

// Encodes one field. value points at the field's C value (int32_t, int64_t, uint32_t,
// uint64_t, float, double, a bool byte, a NUL-terminated text, a BinaryData, or for a message
// the uint32_t length of its body, which the caller writes next). With a file the bytes are
// written through it; either way returns the field's encoded length. A type above Message
// aborts the process.
std::size_t writer_pack(AsyncFile* file, std::uint32_t fieldNumber, FieldType type,
                        const void* value);

// Writes value as a base-128 varint into out (10 bytes at most); returns its length.
template <class I>
std::size_t pack_varint64(std::uint64_t value, std::uint8_t* out);

// The name of a signal in the phone's numbering ("SIGSEGV"), or null.
template <class I>
const char* signal_name(int signal);
// The name of a signal's code ("SEGV_MAPERR"; abort's 0 is "#0"), or null.
template <class I>
const char* signal_code_name(int signal, int code);

}  // namespace cecrash
