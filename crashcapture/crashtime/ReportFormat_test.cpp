/*
 * Checks writer_pack against protobuf-c byte for byte. The same AllTypes message is packed through
 * a crash-time file into a memory file and by protobuf-c's generated packer, and the two outputs
 * must match. Sizing without a file, varint lengths, and signal and code names after translation
 * from Linux numbers are checked as well.
 */
#include "crashcapture/crashtime/ReportFormat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "crashcapture/PackTypes_test.pb-c.h"
#include "platform/darwin/Signals.h"

namespace cecrash {
namespace {

using I = RPT;

// Packs through a crash-time file into a memory file and returns the bytes.
template <class F>
std::string packed(F&& pack) {
    // A memory file stands in for the report. The flush must come before the size is read, or
    // buffered bytes would be missing.
    int fd = memfd_create("pack", 0);
    AsyncFile file;
    async_file_init<I>(&file, fd, 0);
    pack(&file);
    async_file_flush<I>(&file);
    std::string out(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    pread(fd, out.data(), out.size(), 0);
    close(fd);
    return out;
}

std::string protobufC(const Cecrashtest__AllTypes& message) {
    std::string out(cecrashtest__all_types__get_packed_size(&message), '\0');
    cecrashtest__all_types__pack(&message, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

TEST(ReportFormatTest, PacksEveryTypeByteForByteLikeProtobufC) {
    struct Case {
        const char* name;
        std::int64_t integer;
        double real;
    };
    // The cases cover zero, small, negative and int32 extreme values and an int64 near its
    // minimum, plus doubles that overflow a float (1e300) or carry a sign in zero (-0.0).
    const Case kCases[] = {
        {"zero", 0, 0.0},
        {"small", 1, 1.5},
        {"negative", -1, -2.25},
        {"large", std::numeric_limits<std::int32_t>::max(), 1e300},
        {"most negative", std::numeric_limits<std::int32_t>::min(), -0.0},
        {"64-bit", std::numeric_limits<std::int64_t>::min() + 1, 3.0e-300},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Cecrashtest__AllTypes__Sub sub = CECRASHTEST__ALL_TYPES__SUB__INIT;
        sub.has_x = 1;
        sub.x = static_cast<uint32_t>(c.integer);
        std::uint8_t blob[] = {0, 1, 2, 0xff};

        Cecrashtest__AllTypes m = CECRASHTEST__ALL_TYPES__INIT;
        std::int32_t i32 = static_cast<std::int32_t>(c.integer);
        // Values that fit int32 are tripled, so the 64-bit fields differ from the 32-bit ones: 1
        // gives 3. The 64-bit case keeps its own value.
        std::int64_t i64 = c.integer == i32 ? c.integer * 3 : c.integer;
        std::uint32_t u32 = static_cast<std::uint32_t>(c.integer);
        std::uint64_t u64 = static_cast<std::uint64_t>(i64);
        float f = static_cast<float>(c.real);
        double d = c.real;
        std::uint8_t b = c.integer != 0;
        // 300 needs a two-byte varint; negative cases use 0.
        std::uint32_t e = c.integer < 0 ? 0 : 300;
        m.has_f_int32 = m.has_f_sint32 = m.has_f_sfixed32 = m.has_f_int64 = m.has_f_sint64 =
            m.has_f_sfixed64 = m.has_f_uint32 = m.has_f_fixed32 = m.has_f_uint64 = m.has_f_fixed64 =
                m.has_f_float = m.has_f_double = m.has_f_bool = m.has_f_enum = m.has_f_bytes =
                    m.has_f_high = 1;
        m.f_int32 = m.f_sint32 = m.f_sfixed32 = i32;
        m.f_int64 = m.f_sint64 = m.f_sfixed64 = i64;
        m.f_uint32 = m.f_fixed32 = m.f_high = u32;
        m.f_uint64 = m.f_fixed64 = u64;
        m.f_float = f;
        m.f_double = d;
        m.f_bool = b;
        m.f_enum = static_cast<Cecrashtest__AllTypes__E>(e);
        // UTF-8 text, so the length is counted in bytes: 5 + 2 = 7.
        m.f_string = const_cast<char*>("text \xc3\xa9");
        m.f_bytes = {sizeof blob, blob};
        m.f_message = &sub;

        BinaryData bytes{sizeof blob, blob};
        std::string ours = packed([&](AsyncFile* file) {
            // Fields go out in field-number order, the order protobuf-c packs in, which byte
            // equality relies on.
            writer_pack(file, 1, FieldType::Int32, &i32);
            writer_pack(file, 2, FieldType::Sint32, &i32);
            writer_pack(file, 3, FieldType::Sfixed32, &i32);
            writer_pack(file, 4, FieldType::Int64, &i64);
            writer_pack(file, 5, FieldType::Sint64, &i64);
            writer_pack(file, 6, FieldType::Sfixed64, &i64);
            writer_pack(file, 7, FieldType::Uint32, &u32);
            writer_pack(file, 8, FieldType::Fixed32, &u32);
            writer_pack(file, 9, FieldType::Uint64, &u64);
            writer_pack(file, 10, FieldType::Fixed64, &u64);
            writer_pack(file, 11, FieldType::Float, &f);
            writer_pack(file, 12, FieldType::Double, &d);
            writer_pack(file, 13, FieldType::Bool, &b);
            writer_pack(file, 14, FieldType::Enum, &e);
            writer_pack(file, 15, FieldType::String, "text \xc3\xa9");
            writer_pack(file, 16, FieldType::Bytes, &bytes);
            std::uint32_t subLength =
                static_cast<std::uint32_t>(protobuf_c_message_get_packed_size(&sub.base));
            // The nested message is its length, then the body's own field 1, written straight
            // after it.
            writer_pack(file, 17, FieldType::Message, &subLength);
            writer_pack(file, 1, FieldType::Uint32, &sub.x);
            // 536870911 is 2^29 - 1, the largest field number, so its tag takes five bytes.
            writer_pack(file, 536870911, FieldType::Uint32, &u32);
        });
        EXPECT_EQ(protobufC(m), ours);
    }
}

TEST(ReportFormatTest, SizesWithoutAFile) {
    // Tag 1 + length 1 + "abc" 3 = 5.
    EXPECT_EQ(5u, writer_pack(nullptr, 1, FieldType::String, "abc"));
    std::int32_t minusOne = -1;
    // Tag 1 + 10 bytes for -1 sign-extended to 64 bits = 11.
    EXPECT_EQ(11u, writer_pack(nullptr, 1, FieldType::Int32, &minusOne));
    std::uint64_t big = ~std::uint64_t{0};
    std::uint8_t scratch[10];
    EXPECT_EQ(10u, pack_varint64<I>(big, scratch));
    EXPECT_EQ(1u, pack_varint64<I>(127, scratch));
    EXPECT_EQ(2u, pack_varint64<I>(128, scratch));
    // 128 is 0x80 with the continuation bit, then 0x01.
    EXPECT_EQ(0x80, scratch[0]);
    EXPECT_EQ(0x01, scratch[1]);
}

// Names as a report carries them, from a Linux signal and code through the translation.
TEST(ReportFormatTest, NamesTranslatedSignalsAndCodes) {
    struct Case {
        int linuxSignal;
        int linuxCode;
        const char* name;
        const char* code;  // null: the writer's "#%d" fallback
    };
    const Case kCases[] = {
        {SIGSEGV, SEGV_MAPERR, "SIGSEGV", "SEGV_MAPERR"},
        {SIGSEGV, SEGV_ACCERR, "SIGSEGV", "SEGV_ACCERR"},
        {SIGBUS, BUS_ADRERR, "SIGBUS", "BUS_ADRERR"},
        {SIGFPE, FPE_INTDIV, "SIGFPE", "FPE_INTDIV"},
        {SIGFPE, FPE_FLTDIV, "SIGFPE", "FPE_FLTDIV"},
        {SIGFPE, FPE_INTOVF, "SIGFPE", "FPE_INTOVF"},
        {SIGILL, ILL_ILLOPN, "SIGILL", "ILL_ILLOPN"},
        {SIGILL, ILL_ILLTRP, "SIGILL", "ILL_ILLTRP"},
        {SIGABRT, SI_TKILL, "SIGABRT", "#0"},  // abort() sends with a negative code
        {SIGTRAP, TRAP_BRKPT, "SIGTRAP", "TRAP_BRKPT"},
        {SIGTRAP, 0, "SIGTRAP", nullptr},
        {SIGUSR1, SI_USER, "SIGUSR1", nullptr},
        {SIGSYS, 1, "SIGSYS", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Lookups take Darwin numbers, so each Linux signal and code is translated first, as the
        // writer does.
        int sig = pf::darwin::darwinSignalNumber(c.linuxSignal);
        int code = pf::darwin::darwinSignalCode(c.linuxSignal, c.linuxCode);
        EXPECT_STREQ(c.name, signal_name<I>(sig));
        if (c.code) {
            EXPECT_STREQ(c.code, signal_code_name<I>(sig, code));
        } else {
            EXPECT_EQ(nullptr, signal_code_name<I>(sig, code));
        }
    }
    EXPECT_STREQ("SIGABRT", signal_name<I>(6));  // first match wins over "SIGIOT"
    // A number with no Darwin counterpart passes through unchanged and has no name.
    EXPECT_EQ(nullptr, signal_name<I>(40));
    EXPECT_EQ(40, pf::darwin::darwinSignalNumber(40));
}

}  // namespace
}  // namespace cecrash
