/*
 * Tests the DWARF frame reader end to end against tiny synthetic eh_frame sections. Section lays
 * out one CIE at offset 0 followed by FDEs, each with the same length-prefixed layout the reader
 * walks. CfiTask maps that section and a patterned stack into a fake task, and its rules() runs
 * the reader's steps in the order a real unwind needs: find the FDE, parse its CIE, run the CIE's
 * initial instructions, then run the FDE's. The tests check the resulting CFA and register rules,
 * the effect of applying them to an arm64 thread state, the limits of the rule table, entry
 * formats and augmentations, and pointer encodings on their own.
 */
#include "crashcapture/crashtime/DwarfFrameReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Specs are written with designated initializers that leave the other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace cecrash {
namespace {

using I = RPT;
using Bytes = std::vector<std::uint8_t>;

// Base address of the mapped section, so every section-relative offset in the tests is this plus
// the offset.
constexpr std::uint64_t kSection = 0x40000;
// Base of the fake stack; with its word pattern, a restored value shows which stack slot it came
// from.
constexpr std::uint64_t kStack = 0x80000;
// Start of the one function the FDEs describe by default, covering [0x1000, 0x1100).
constexpr std::uint64_t kFunction = 0x1000;

// Appends the low n bytes of v in little-endian order; all lengths, ids, pointers and offsets in
// the synthetic section are written this way.
void put(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A CIE for arm64 (code alignment 4, data alignment -8, return address x30).
struct CieSpec {
    std::string augmentation = "zR";
    // With 'R' absolute, FDE pc_start and range are written as 8-byte values in the non-pcRelative
    // branch below.
    Bytes augmentationData = {0x00};  // 'R': absolute pointers
    std::uint8_t version = 1;
    Bytes instructions;
    bool dwarf64 = false;
};

struct FdeSpec {
    std::uint64_t start = kFunction;
    std::uint64_t range = 0x100;
    Bytes augmentationData;  // after its length
    Bytes instructions;
    // Only meaningful when the CIE's 'R' encoding is pc-relative sdata4 (0x1b), as in the test
    // that sets it.
    bool pcRelative = false;  // pc_start as a 32-bit pc-relative value
};

// An eh_frame section of one CIE and the given FDEs, ended by a zero length.
struct Section {
    Bytes bytes;
    std::uint64_t cie = 0;
    std::vector<std::uint64_t> fdes;

    Section(const CieSpec& c, const std::vector<FdeSpec>& list) {
        Bytes body;
        // A CIE id of zero is what marks this entry as a CIE in an eh_frame section.
        put(body, 0, c.dwarf64 ? 8 : 4);  // id
        body.push_back(c.version);
        for (char ch : c.augmentation) body.push_back(static_cast<std::uint8_t>(ch));
        body.push_back(0);
        body.push_back(4);     // code alignment
        // 0x78 is the one-byte SLEB128 for -8, so factored offsets are multiplied by -8 (offset 1
        // means CFA - 8).
        body.push_back(0x78);  // data alignment -8
        body.push_back(30);    // return address register
        if (!c.augmentation.empty() && c.augmentation[0] == 'z') {
            body.push_back(static_cast<std::uint8_t>(c.augmentationData.size()));
            body.insert(body.end(), c.augmentationData.begin(), c.augmentationData.end());
        }
        body.insert(body.end(), c.instructions.begin(), c.instructions.end());
        appendEntry(body, c.dwarf64);
        for (const FdeSpec& f : list) {
            // Offset of the FDE's length field, and the recorded address of the FDE within the
            // mapped section.
            std::uint64_t at = bytes.size();
            fdes.push_back(kSection + at);
            // Address of the CIE-pointer field: after the 4-byte length, or after the 0xffffffff
            // escape plus an 8-byte length in the 64-bit format.
            std::uint64_t field = kSection + at + (c.dwarf64 ? 12 : 4);
            Bytes e;
            // The eh_frame CIE pointer is the distance from this field back to the CIE, here at
            // section offset 0.
            put(e, field - (kSection + cie), c.dwarf64 ? 8 : 4);
            if (f.pcRelative) {
                // The pc-relative start is stored relative to its own address, just after the CIE
                // pointer; e.g. a start of 0x1000 stored at 0x40008 gives 0x1000 - 0x40008 modulo
                // 2^32.
                std::uint64_t valueAt = field + (c.dwarf64 ? 8 : 4);
                put(e, f.start - valueAt, 4);
                put(e, f.range, 4);
            } else {
                put(e, f.start, 8);
                put(e, f.range, 8);
            }
            // FDEs carry their own augmentation-data length whenever the CIE's augmentation starts
            // with 'z', so the reader can skip that data without knowing its contents.
            if (c.augmentation[0] == 'z') {
                e.push_back(static_cast<std::uint8_t>(f.augmentationData.size()));
                e.insert(e.end(), f.augmentationData.begin(), f.augmentationData.end());
            }
            e.insert(e.end(), f.instructions.begin(), f.instructions.end());
            appendEntry(e, c.dwarf64);
        }
        // A zero length ends the section; the entry walk stops there instead of reading past the
        // last FDE.
        put(bytes, 0, 4);
    }

    // Prefixes body with its length (the 64-bit format uses the 0xffffffff escape) and appends it
    // to the section.
    void appendEntry(const Bytes& body, bool dwarf64) {
        if (dwarf64) {
            put(bytes, 0xffffffff, 4);
            put(bytes, body.size(), 8);
        } else {
            put(bytes, body.size(), 4);
        }
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
};

// A test task holding the section and a stack whose word at kStack + n is 0x5000 + n.
struct CfiTask {
    Section section;
    std::uint8_t stack[64];
    pf::darwin::TaskRegion regions[2];
    pf::darwin::Task task;
    AsyncMobject mobj;

    explicit CfiTask(Section s) : section(std::move(s)) {
        // Word n of the stack holds 0x5000 + n, e.g. kStack + 8 reads back 0x5008.
        for (std::uint64_t n = 0; n < sizeof stack; n += 8) {
            std::uint64_t v = 0x5000 + n;
            std::memcpy(stack + n, &v, 8);
        }
        // The stack is a task region but lies outside mobj, so register rules reading saved values
        // must use task reads, not the memory object.
        regions[0] = {kSection, section.bytes.data(), section.bytes.size(), true};
        regions[1] = {kStack, stack, sizeof stack, true};
        task.regions = regions;
        task.regionCount = 2;
        EXPECT_EQ(kSuccess,
                  async_mobject_init<I>(&mobj, &task, kSection, section.bytes.size(), true));
    }
    ~CfiTask() { async_mobject_free<I>(&mobj); }

    // Finds, parses and runs everything for pc; 0 or the first failing status.
    Status rules(std::uint64_t pc, DwarfCfaState* state, DwarfCieInfo* cie) {
        // FDE and CIE offsets are section-relative, so the CIE is parsed at kSection plus its
        // offset and the instruction ranges are evaluated relative to kSection.
        FrameReaderRecord reader;
        frame_reader_init<I>(&reader, &mobj, byte_order_native<I>(), true, false);
        DwarfFdeInfo fde;
        Status s = frame_reader_find_entry<I>(&reader, 0, pc, &fde);
        if (s != kSuccess) return s;
        DwarfPtrState ptr;
        dwarf_ptr_state_init<I>(&ptr, byte_order_native<I>());
        // The pointer state has no bases set, so any CIE using text-, data- or function-relative
        // pointers is expected to fail here.
        s = dwarf_cie_parse_64<I>(cie, &mobj, byte_order_native<I>(), &ptr,
                                  kSection + fde.cie_offset);
        if (s != kSuccess) return s;
        dwarf_cfa_state_init<I>(state);
        // The CIE's initial instructions run first and the FDE's run on the same state, so FDE
        // rules override the CIE's and restore opcodes can fall back to the initial rules.
        s = dwarf_cfa_program_eval_64<I>(
            state, &mobj, pc, fde.pc_start, cie, &ptr, byte_order_native<I>(), kSection,
            cie->initial_instructions_offset, cie->initial_instructions_length);
        if (s != kSuccess) return s;
        return dwarf_cfa_program_eval_64<I>(state, &mobj, pc, fde.pc_start, cie, &ptr,
                                            byte_order_native<I>(), kSection,
                                            fde.instructions_offset, fde.instructions_length);
    }
};

// Thread-state register numbers differ from DWARF numbers: as the expectations show, state 0 is
// pc, 1 fp, 2 sp, 32 lr and 22 x19, while DWARF uses 29 for fp, 30 for lr and 31 for sp.
ThreadState arm64State() {
    ThreadState s;
    thread_state_init<I>(&s, kCpuTypeArm64);
    thread_state_set_reg<I>(&s, 0, kFunction + 8);
    thread_state_set_reg<I>(&s, 2, kStack);
    thread_state_set_reg<I>(&s, 1, 0x7777);
    thread_state_set_reg<I>(&s, 32, 0x6666);
    thread_state_set_reg<I>(&s, 22, 0x1919);  // x19
    thread_state_set_reg<I>(&s, 3, 0x0000);   // x0
    return s;
}

// def_cfa sp+16; offset x30 at 1 * -8 (CFA - 8); offset x29 at 2 * -8 (CFA - 16).
const Bytes kArm64Prologue = {0x0c, 31, 16, 0x80 | 30, 1, 0x80 | 29, 2};

TEST(DwarfFrameReaderTest, Arm64RulesGiveTheCallersRegisters) {
    CfiTask t(Section({}, {FdeSpec{.instructions = kArm64Prologue}}));
    DwarfCfaState state;
    DwarfCieInfo cie;
    ASSERT_EQ(kSuccess, t.rules(kFunction + 8, &state, &cie));
    ThreadState current = arm64State();
    ThreadState next;
    ASSERT_EQ(kSuccess, dwarf_cfa_state_apply_64<I>(&state, &t.task, &cie, &current,
                                                    byte_order_native<I>(), &next));
    // CFA = kStack + 16, so lr is read at kStack + 8 (0x5008) and fp at kStack (0x5000).
    EXPECT_EQ(kStack + 16, thread_state_get_reg<I>(&next, 2));  // CFA = sp + 16
    EXPECT_EQ(0x5008u, thread_state_get_reg<I>(&next, 32));     // lr from CFA - 8
    EXPECT_EQ(0x5000u, thread_state_get_reg<I>(&next, 1));      // fp from CFA - 16
    EXPECT_EQ(0x5008u, thread_state_get_reg<I>(&next, 0));      // pc from the restored lr
    EXPECT_EQ(0x1919u, thread_state_get_reg<I>(&next, 22));     // x19 carried over
    EXPECT_FALSE(thread_state_has_reg<I>(&next, 3));            // x0 is not preserved

    // Without a rule for lr the caller's pc is the current lr.
    CfiTask leaf(Section({}, {FdeSpec{.instructions = {0x0c, 31, 0}}}));
    ASSERT_EQ(kSuccess, leaf.rules(kFunction + 8, &state, &cie));
    ASSERT_EQ(kSuccess, dwarf_cfa_state_apply_64<I>(&state, &leaf.task, &cie, &current,
                                                    byte_order_native<I>(), &next));
    EXPECT_EQ(0x6666u, thread_state_get_reg<I>(&next, 0));
}

// Returns only the CFA offset; the tests that use it always define the CFA as sp plus an offset.
std::uint64_t cfaOffset(const DwarfCfaState& state) {
    std::uint32_t type;
    std::uint64_t reg, offset;
    dwarf_cfa_state_get_cfa_rule<I>(&state, &type, &reg, &offset);
    return offset;
}

// advance_loc 1 moves 4 bytes (code alignment 4), so the rows begin at 0x1000, 0x1004, 0x1008 and
// 0x100c; pc 0x1003 still takes the first row's CFA of 16.
TEST(DwarfFrameReaderTest, ProgramsStopAtTheRowHoldingThePc) {
    // def_cfa sp 16; advance 1 (4 bytes); def_cfa_offset 32; remember; advance 1;
    // def_cfa_offset 48; offset x19; advance 1; restore_state; GNU_args_size 8.
    Bytes program = {0x0c, 31, 16,        0x41, 0x0e, 32,   0x0a, 0x41,
                     0x0e, 48, 0x80 | 19, 3,    0x41, 0x0b, 0x2e, 8};
    CfiTask t(Section({}, {FdeSpec{.instructions = program}}));
    struct Row {
        std::uint64_t pc;
        std::uint64_t cfa;
        bool x19;
    };
    for (const Row& row : {Row{kFunction, 16, false}, Row{kFunction + 3, 16, false},
                           Row{kFunction + 4, 32, false}, Row{kFunction + 8, 48, true},
                           Row{kFunction + 12, 32, false}, Row{kFunction + 0xff, 32, false}}) {
        SCOPED_TRACE(row.pc);
        DwarfCfaState state;
        DwarfCieInfo cie;
        ASSERT_EQ(kSuccess, t.rules(row.pc, &state, &cie));
        EXPECT_EQ(row.cfa, cfaOffset(state));
        std::uint32_t type;
        std::uint64_t value;
        EXPECT_EQ(row.x19, dwarf_cfa_state_get_rule<I>(&state, 19, &type, &value));
    }
    DwarfCfaState state;
    DwarfCieInfo cie;
    // pc_end (start plus range 0x100) is exclusive, and a pc below the start matches no FDE
    // either.
    EXPECT_EQ(kNotFound, t.rules(kFunction + 0x100, &state, &cie));
    EXPECT_EQ(kNotFound, t.rules(kFunction - 1, &state, &cie));
}

TEST(DwarfFrameReaderTest, RememberedLevelsStartAsACopyAndAreLimited) {
    // offset x30 in the CIE; remember; the copy still has x30; restore_extended x19 (no
    // initial rule) removes x19 only.
    CieSpec cie{.instructions = {0x0c, 31, 16, 0x80 | 30, 1}};
    // restore_extended x19 has no CIE rule to return to, so x19's rule is removed and x30 from the
    // CIE remains, giving a count of one.
    CfiTask t(Section(cie, {FdeSpec{.instructions = {0x80 | 19, 2, 0x0a, 0x06, 19}}}));
    DwarfCfaState state;
    DwarfCieInfo info;
    ASSERT_EQ(kSuccess, t.rules(kFunction, &state, &info));
    std::uint32_t type;
    std::uint64_t value;
    EXPECT_TRUE(dwarf_cfa_state_get_rule<I>(&state, 30, &type, &value));
    EXPECT_FALSE(dwarf_cfa_state_get_rule<I>(&state, 19, &type, &value));
    EXPECT_EQ(1u, dwarf_cfa_state_rule_count<I>(&state));
    EXPECT_EQ(16u, cfaOffset(state));

    struct Case {
        const char* what;
        Bytes program;
        Status status;
    };
    // The table has six levels, so five remembers reach the top level and a sixth fails. In the
    // overflow cases the operand is 2^61 (SLEB128) or 2^62 (ULEB128), and multiplying by -8 leaves
    // the 64-bit range. In the register case the ULEB128 decodes to 2^32.
    const Case kCases[] = {
        {"five remembers fit", {0x0a, 0x0a, 0x0a, 0x0a, 0x0a}, kSuccess},
        {"the sixth does not", {0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a}, kNoMemory},
        {"restore without remember", {0x0b}, kInvalidArgument},
        {"unknown opcode", {0x17}, kNotSupported},
        {"def_cfa_offset without a register rule", {0x0f, 1, 0x30, 0x0e, 8}, kInvalidArgument},
        {"operand past the end", {0x0c, 31}, kInvalidArgument},
        {"register number over 32 bits", {0x07, 0x80, 0x80, 0x80, 0x80, 0x10}, kNotSupported},
        // Factored offsets times the data alignment factor (-8) past 64 bits.
        {"offset_extended_sf overflows",
         {0x11, 19, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20},
         kInvalidArgument},
        {"offset overflows",
         {0x80 | 19, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40},
         kInvalidArgument},
        {"def_cfa_sf overflows",
         {0x12, 31, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20},
         kInvalidArgument},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CfiTask bad(Section({}, {FdeSpec{.instructions = c.program}}));
        EXPECT_EQ(c.status, bad.rules(kFunction, &state, &info));
    }

    // Rules for 100 registers fill the pool; the 101st does not fit.
    Bytes many;
    // Each triple is offset_extended r, factored offset 1, for 101 distinct registers, one more
    // than the pool's 100 entries.
    for (std::uint32_t r = 0; r < 101; ++r) {
        many.push_back(0x05);
        many.push_back(static_cast<std::uint8_t>(r));
        many.push_back(1);
    }
    CfiTask full(Section({}, {FdeSpec{.instructions = many}}));
    EXPECT_EQ(kNoMemory, full.rules(kFunction, &state, &info));
}

TEST(DwarfFrameReaderTest, EntryFormatsAndAugmentations) {
    DwarfCfaState state;
    DwarfCieInfo cie;
    {
        SCOPED_TRACE("64-bit length escape");
        CieSpec spec{.dwarf64 = true};
        CfiTask t(Section(spec, {FdeSpec{.instructions = {0x0c, 31, 16}}}));
        ASSERT_EQ(kSuccess, t.rules(kFunction, &state, &cie));
        EXPECT_EQ(16u, cfaOffset(state));
    }
    {
        SCOPED_TRACE("pc-relative signed 32-bit start");
        // 0x1b is pc-relative sdata4, so the FDE's start and range are 4-byte values and the start
        // is rebased to its field's address.
        CieSpec spec{.augmentationData = {0x1b}};
        CfiTask t(Section(spec, {FdeSpec{.instructions = {0x0c, 31, 24}, .pcRelative = true}}));
        DwarfFdeInfo fde;
        ASSERT_EQ(kSuccess, dwarf_fde_parse_64<I>(&fde, &t.mobj, byte_order_native<I>(),
                                                  t.section.fdes[0], false));
        EXPECT_EQ(kFunction, fde.pc_start);
        EXPECT_EQ(kFunction + 0x100, fde.pc_end);
        ASSERT_EQ(kSuccess, t.rules(kFunction + 4, &state, &cie));
        EXPECT_EQ(24u, cfaOffset(state));
    }
    {
        SCOPED_TRACE("zPLR: personality, LSDA and the FDE's augmentation data skipped");
        // Augmentation data: 0x00 (absolute personality encoding), the 8 personality bytes, then
        // the L and R encodings. 'S' takes no data, and the FDE's 8 bytes are the LSDA pointer,
        // skipped by its length.
        CieSpec spec{.augmentation = "zPLRS",
                     .augmentationData = {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00}};
        FdeSpec fde{.augmentationData = {9, 9, 9, 9, 9, 9, 9, 9}, .instructions = {0x0c, 31, 40}};
        CfiTask t(Section(spec, {fde}));
        ASSERT_EQ(kSuccess, t.rules(kFunction, &state, &cie));
        EXPECT_EQ(40u, cfaOffset(state));
        EXPECT_TRUE(cie.personality.present);
        // The personality bytes 1 through 8 read little-endian.
        EXPECT_EQ(0x0807060504030201u, cie.personality.address);
        EXPECT_TRUE(cie.lsda_encoding.present);
        EXPECT_TRUE(cie.signal_frame);
    }
    struct Case {
        const char* what;
        CieSpec cie;
        Status status;
    };
    const Case kCases[] = {
        {"version 2", CieSpec{.version = 2}, kInvalidArgument},
        {"augmentation not starting with z", CieSpec{.augmentation = "yR"}, kNotSupported},
        {"data-relative pointers have no base", CieSpec{.augmentationData = {0x30}}, kNotSupported},
        {"an unknown value format", CieSpec{.augmentationData = {0x05}}, kNotSupported},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CfiTask t(Section(c.cie, {FdeSpec{.instructions = {0x0c, 31, 16}}}));
        EXPECT_EQ(c.status, t.rules(kFunction, &state, &cie));
    }
}

TEST(DwarfFrameReaderTest, PointerEncodings) {
    // Bytes 0-3 are -16 as sdata4, bytes 4-7 are 0x10 as udata4, and bytes 8-10 are a three-byte
    // ULEB128: 0x65 + (0x0e << 7) + (0x26 << 14) = 624485.
    Bytes bytes = {0xf0, 0xff, 0xff, 0xff, 0x10, 0x00, 0x00, 0x00, 0xe5, 0x8e, 0x26};
    pf::darwin::TaskRegion region{kSection, bytes.data(), bytes.size(), true};
    pf::darwin::Task task;
    task.regions = &region;
    task.regionCount = 1;
    AsyncMobject mobj;
    ASSERT_EQ(kSuccess, async_mobject_init<I>(&mobj, &task, kSection, bytes.size(), true));
    DwarfPtrState ptr;
    dwarf_ptr_state_init<I>(&ptr, byte_order_native<I>());
    struct Case {
        std::uint8_t encoding;
        std::uint64_t offset;
        Status status;
        std::uint64_t value;
        std::uint64_t size;
    };
    // pc-relative adds the field's address (kSection + 0) to -16. sdata2 reads f0 ff as -16,
    // sign-extended. udata8 at offset 8 needs 8 bytes, but only 3 of the 11 remain.
    const Case kCases[] = {
        {0x0b, 0, kSuccess, ~0ull - 15, 4},     // sdata4
        {0x1b, 0, kSuccess, kSection - 16, 4},  // pcrel sdata4
        {0x03, 4, kSuccess, 0x10, 4},           // udata4
        {0x01, 8, kSuccess, 624485, 3},         // uleb128
        {0x0a, 0, kSuccess, ~0ull - 15, 2},     // sdata2
        {0xff, 0, kNotFound, 0, 0},             // omit
        {0x20, 0, kNotSupported, 0, 0},         // text base not set
        {0x70, 0, kNotSupported, 0, 0},         // unknown application
        {0x04, 8, kInvalidArgument, 0, 0},      // 8 bytes past the end
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        std::uint64_t value = 0, size = 0;
        EXPECT_EQ(c.status, dwarf_read_pointer_64<I>(&ptr, &mobj, kSection, c.offset, c.encoding,
                                                     &value, &size));
        if (c.status != kSuccess) continue;
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.size, size);
    }
    std::uint64_t value = 0, size = 0;
    dwarf_ptr_state_set_text_base<I>(&ptr, 0x100);
    // textrel udata4 at offset 4: text base 0x100 plus 0x10.
    EXPECT_EQ(kSuccess, dwarf_read_pointer_64<I>(&ptr, &mobj, kSection, 4, 0x23, &value, &size));
    EXPECT_EQ(0x110u, value);
    // The 32-bit variant cuts the pc-relative result to 32 bits.
    EXPECT_EQ(kSuccess, dwarf_read_pointer_32<I>(&ptr, &mobj, kSection, 0, 0x1b, &value, &size));
    EXPECT_EQ((kSection - 16) & 0xffffffff, value);
    async_mobject_free<I>(&mobj);
}

}  // namespace
}  // namespace cecrash
