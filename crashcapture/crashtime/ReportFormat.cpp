/*
 * Encodes single protocol-buffer fields in the standard wire format for the crash report.
 * writer_pack builds the tag and any fixed-size payload in a small stack buffer, then emits it.
 * Strings and bytes emit their header and their body separately. Each emit writes only when a file
 * is given but always returns the length, so the same call either writes a field or just measures
 * it. Small tables map signal numbers, and signal and code pairs, to the names reports carry; a
 * linear search returns the first match or null. The templates are instantiated for RPT and Tally
 * at the end.
 */
#include "crashcapture/crashtime/ReportFormat.h"

#include <cstdlib>

namespace cecrash {

namespace {

// These are the wire-type numbers that go in a tag's low three bits.
enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

WireType wireTypeOf(FieldType type) {
    switch (type) {
        case FieldType::Sfixed32:
        case FieldType::Fixed32:
        case FieldType::Float:
            return kFixed32;
        case FieldType::Sfixed64:
        case FieldType::Fixed64:
        case FieldType::Double:
            return kFixed64;
        case FieldType::String:
        case FieldType::Bytes:
        case FieldType::Message:
            return kLengthDelimited;
        default:
            // Every other type (the int, sint and uint types, bool and enum) is a varint.
            return kVarint;
    }
}

// Writes size bytes least significant first, whatever the host's byte order.
std::size_t packFixed(std::uint64_t value, std::size_t size, std::uint8_t* out) {
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return size;
}

template <class T>
T load(const void* value) {
    T v;
    __builtin_memcpy(&v, value, sizeof v);  // fixed size: inlined, no library call
    return v;
}

// The length counts even when there is no file, so callers can add up sizes; the write's outcome
// is not checked here.
std::size_t emit(AsyncFile* file, const std::uint8_t* bytes, std::size_t length) {
    if (file) async_file_write<RPT>(file, bytes, length);
    return length;
}

struct SignalName {
    int signal;
    const char* name;
};

// Linear search returns the first entry, so 6 is named SIGABRT and never SIGIOT.
constexpr SignalName kSignalNames[] = {
    {1, "SIGHUP"},   {2, "SIGINT"},     {3, "SIGQUIT"},  {4, "SIGILL"},    {5, "SIGTRAP"},
    {6, "SIGABRT"},  {6, "SIGIOT"},     {7, "SIGEMT"},   {8, "SIGFPE"},    {9, "SIGKILL"},
    {10, "SIGBUS"},  {11, "SIGSEGV"},   {12, "SIGSYS"},  {13, "SIGPIPE"},  {14, "SIGALRM"},
    {15, "SIGTERM"}, {16, "SIGURG"},    {17, "SIGSTOP"}, {18, "SIGTSTP"},  {19, "SIGCONT"},
    {20, "SIGCHLD"}, {21, "SIGTTIN"},   {22, "SIGTTOU"}, {23, "SIGIO"},    {24, "SIGXCPU"},
    {25, "SIGXFSZ"}, {26, "SIGVTALRM"}, {27, "SIGPROF"}, {28, "SIGWINCH"}, {29, "SIGINFO"},
    {30, "SIGUSR1"}, {31, "SIGUSR2"},
};

struct CodeName {
    int signal;
    int code;
    const char* name;
};

// Keyed by signal and code together; for signal 6 only code 0 has a name, "#0".
constexpr CodeName kCodeNames[] = {
    {4, 0, "ILL_NOOP"},     {4, 1, "ILL_ILLOPC"}, {4, 2, "ILL_ILLTRP"},  {4, 3, "ILL_PRVOPC"},
    {4, 4, "ILL_ILLOPN"},   {4, 5, "ILL_ILLADR"}, {4, 6, "ILL_PRVREG"},  {4, 7, "ILL_COPROC"},
    {4, 8, "ILL_BADSTK"},   {8, 0, "FPE_NOOP"},   {8, 1, "FPE_FLTDIV"},  {8, 2, "FPE_FLTOVF"},
    {8, 3, "FPE_FLTUND"},   {8, 4, "FPE_FLTRES"}, {8, 5, "FPE_FLTINV"},  {8, 6, "FPE_FLTSUB"},
    {8, 7, "FPE_INTDIV"},   {8, 8, "FPE_INTOVF"}, {11, 0, "SEGV_NOOP"},  {11, 1, "SEGV_MAPERR"},
    {11, 2, "SEGV_ACCERR"}, {10, 0, "BUS_NOOP"},  {10, 1, "BUS_ADRALN"}, {10, 2, "BUS_ADRERR"},
    {10, 3, "BUS_OBJERR"},  {5, 1, "TRAP_BRKPT"}, {5, 2, "TRAP_TRACE"},  {6, 0, "#0"},
};

}  // namespace

template <class I>
std::size_t pack_varint64(std::uint64_t value, std::uint8_t* out) {
    // Emits 7 bits per byte, lowest first, with 0x80 set on every byte but the last: 300 gives
    // 0xac 0x02, and 2^64 - 1 takes 10 bytes.
    std::size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<std::uint8_t>(value);
    return n;
}

std::size_t writer_pack(AsyncFile* file, std::uint32_t fieldNumber, FieldType type,
                        const void* value) {
    if (static_cast<std::uint32_t>(type) > static_cast<std::uint32_t>(FieldType::Message)) abort();
    // 24 bytes hold the largest header: a tag of at most 5 bytes (field numbers below 2^29 make it
    // fit in 32 bits) plus at most 10 payload bytes.
    std::uint8_t scratch[24];
    std::size_t n =
        pack_varint64<RPT>((std::uint64_t{fieldNumber} << 3) | wireTypeOf(type), scratch);
    switch (type) {
        case FieldType::Int32: {
            // A negative int32 goes out as its 64-bit sign extension: ten bytes.
            auto v = static_cast<std::int64_t>(load<std::int32_t>(value));
            n += pack_varint64<RPT>(static_cast<std::uint64_t>(v), scratch + n);
            break;
        }
        case FieldType::Sint32: {
            auto v = load<std::int32_t>(value);
            // Zigzag maps 0, -1, 1 and -2 to 0, 1, 2 and 3, so small negative numbers stay short.
            auto zigzag =
                (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
            n += pack_varint64<RPT>(zigzag, scratch + n);
            break;
        }
        case FieldType::Sint64: {
            auto v = load<std::int64_t>(value);
            auto zigzag =
                (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
            n += pack_varint64<RPT>(zigzag, scratch + n);
            break;
        }
        case FieldType::Uint32:
        case FieldType::Enum:
            n += pack_varint64<RPT>(load<std::uint32_t>(value), scratch + n);
            break;
        case FieldType::Int64:
        case FieldType::Uint64:
            n += pack_varint64<RPT>(load<std::uint64_t>(value), scratch + n);
            break;
        case FieldType::Bool:
            // The byte is copied as it is, so any value other than 0 or 1 goes out unchanged.
            scratch[n++] = *static_cast<const std::uint8_t*>(value);
            break;
        case FieldType::Fixed32:
        case FieldType::Sfixed32:
        case FieldType::Float:
            n += packFixed(load<std::uint32_t>(value), 4, scratch + n);
            break;
        case FieldType::Fixed64:
        case FieldType::Sfixed64:
        case FieldType::Double:
            n += packFixed(load<std::uint64_t>(value), 8, scratch + n);
            break;
        case FieldType::String: {
            const char* text = static_cast<const char*>(value);
            // The length counts bytes up to but not including the NUL.
            std::size_t length = strlen<RPT>(text);
            n += pack_varint64<RPT>(length, scratch + n);
            return emit(file, scratch, n) +
                   emit(file, reinterpret_cast<const std::uint8_t*>(text), length);
        }
        case FieldType::Bytes: {
            const auto* data = static_cast<const BinaryData*>(value);
            n += pack_varint64<RPT>(data->len, scratch + n);
            return emit(file, scratch, n) + emit(file, data->data, data->len);
        }
        case FieldType::Message:
            // Only the tag and the body's length go out here; the caller then writes the body's
            // fields itself.
            n += pack_varint64<RPT>(load<std::uint32_t>(value), scratch + n);
            break;
    }
    return emit(file, scratch, n);
}

template <class I>
const char* signal_name(int signal) {
    for (const SignalName& s : kSignalNames) {
        if (s.signal == signal) return s.name;
    }
    return nullptr;
}

template <class I>
const char* signal_code_name(int signal, int code) {
    for (const CodeName& c : kCodeNames) {
        if (c.signal == signal && c.code == code) return c.name;
    }
    return nullptr;
}

// writer_pack always uses the RPT instantiation internally; the Tally ones serve Tally callers.
template std::size_t pack_varint64<RPT>(std::uint64_t, std::uint8_t*);
template const char* signal_name<RPT>(int);
template const char* signal_code_name<RPT>(int, int);
template std::size_t pack_varint64<Tally>(std::uint64_t, std::uint8_t*);
template const char* signal_name<Tally>(int);
template const char* signal_code_name<Tally>(int, int);

}  // namespace cecrash
