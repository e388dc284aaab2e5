/*
 * Exercises the DWARF expression evaluator and the LEB128 readers against a fake task.
 * ExpressionTask puts the expression bytes at kCode and a patterned stack at kStack; each eval
 * call maps the code as a memory object, evaluates it and frees the mapping. Table-driven cases
 * pin the result or the failing status of each operation, as well as the limits on stack depth,
 * operation count and operand width. Expected multi-byte values such as const8u assume the host's
 * native byte order is little-endian.
 */
#include "crashcapture/crashtime/DwarfExpression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cecrash {
namespace {

using I = RPT;

constexpr std::uint64_t kCode = 0x10000;   // expression bytes
constexpr std::uint64_t kStack = 0x20000;  // memory the expressions read

// A test task with the expression bytes at kCode and a small stack at kStack whose word at
// offset n is 0x1000 + n.
struct ExpressionTask {
    std::vector<std::uint8_t> code;
    std::uint8_t stack[64];
    // Only these two ranges are mapped, so an expression that dereferences any other address, such
    // as 0, fails with kNotFound.
    pf::darwin::TaskRegion regions[2];
    pf::darwin::Task task;
    ThreadState state;

    explicit ExpressionTask(std::vector<std::uint8_t> bytes, std::uint32_t cpu = kCpuTypeArm64)
        : code(std::move(bytes)) {
        for (std::uint64_t n = 0; n < sizeof stack; n += 8) {
            std::uint64_t v = 0x1000 + n;
            std::memcpy(stack + n, &v, 8);
        }
        if (code.empty()) code.push_back(0x96);  // keeps the region non-empty; not evaluated
        regions[0] = {kCode, code.data(), code.size(), true};
        regions[1] = {kStack, stack, sizeof stack, true};
        task.regions = regions;
        task.regionCount = 2;
        // The initial state comes from thread_state_init for the chosen cpu type; after that, only
        // index 2 holds a value.
        thread_state_init<I>(&state, cpu);
        // Under the arm64 cpu type, breg31 reads this value, as the first case shows: 0x20000 + 8
        // addresses the word 0x1000 + 8 = 0x1008.
        thread_state_set_reg<I>(&state, 2, kStack);  // sp
    }

    // length may be shorter than the code, so a test can evaluate only a prefix; the initial
    // values are pushed in order before the first operation runs.
    Status eval64(std::uint64_t length, std::vector<std::uint64_t> initial, std::uint64_t* out) {
        AsyncMobject mobj;
        // The code is mapped afresh on each call and freed afterwards, so one task can be
        // evaluated repeatedly with different lengths.
        EXPECT_EQ(kSuccess, async_mobject_init<I>(&mobj, &task, kCode, code.size(), true));
        Status s = dwarf_expression_eval_64<I>(&mobj, &task, &state, byte_order_native<I>(), kCode,
                                               0, length, initial.data(),
                                               static_cast<std::uint32_t>(initial.size()), out);
        async_mobject_free<I>(&mobj);
        return s;
    }
    // Runs the 32-bit variant with no initial values; results wrap and truncate at 32 bits.
    Status eval32(std::uint64_t length, std::uint32_t* out) {
        AsyncMobject mobj;
        EXPECT_EQ(kSuccess, async_mobject_init<I>(&mobj, &task, kCode, code.size(), true));
        Status s = dwarf_expression_eval_32<I>(&mobj, &task, &state, byte_order_native<I>(), kCode,
                                               0, length, nullptr, 0, out);
        async_mobject_free<I>(&mobj);
        return s;
    }
};

// result is compared only when status is kSuccess.
struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Status status;
    std::uint64_t result;
};

TEST(DwarfExpressionTest, Evaluates64BitExpressions) {
    // Loop case: const1u pushes 50. Each pass runs lit1, minus, dup and bra; bra pops the copy and
    // jumps back six bytes to lit1 while it is non-zero. That gives 50 passes of 4 operations, 200
    // in all, well under kDwarfOperationLimit, and leaves 0 on top. In the skip-back case the jump
    // lands on the skip itself, so it loops until the limit ends it. For bra not taken, execution
    // falls through to drop, leaving the stack empty.
    const Case kCases[] = {
        {"breg31 8; deref reads the word at sp + 8", {0x8f, 0x08, 0x06}, kSuccess, 0x1008},
        {"lit1 lit0 div", {0x31, 0x30, 0x1b}, kInvalidArgument, 0},
        {"lit7 lit2 mod", {0x37, 0x32, 0x1d}, kSuccess, 1},
        {"lit1 lit2 lt", {0x31, 0x32, 0x2d}, kSuccess, 1},
        {"all ones, lit0 gt is unsigned", {0x11, 0x7f, 0x30, 0x2b}, kSuccess, 1},
        {"deref_size 3", {0x8f, 0x00, 0x94, 0x03}, kInvalidArgument, 0},
        {"deref_size 8", {0x8f, 0x08, 0x94, 0x08}, kSuccess, 0x1008},
        {"deref_size 2", {0x8f, 0x08, 0x94, 0x02}, kSuccess, 0x1008},
        {"skip before the window", {0x2f, 0xf0, 0xff}, kInvalidArgument, 0},
        {"skip over a lit", {0x31, 0x2f, 0x01, 0x00, 0x32}, kSuccess, 1},
        {"skip back onto itself ends", {0x2f, 0xfd, 0xff}, kInvalidArgument, 0},
        {"a counted loop of 200 operations runs",
         {0x08, 50, 0x31, 0x1c, 0x12, 0x28, 0xfa, 0xff},
         kSuccess,
         0},
        {"bra taken", {0x35, 0x31, 0x28, 0x01, 0x00, 0x13}, kSuccess, 5},
        {"bra not taken", {0x35, 0x30, 0x28, 0x01, 0x00, 0x13}, kInvalidArgument, 0},
        {"const1s sign-extends", {0x09, 0xff}, kSuccess, ~0ull},
        {"const2u", {0x0a, 0x34, 0x12}, kSuccess, 0x1234},
        {"const8u", {0x0e, 1, 2, 3, 4, 5, 6, 7, 8}, kSuccess, 0x0807060504030201ull},
        {"plus_uconst", {0x33, 0x23, 0x80, 0x01}, kSuccess, 131},
        {"minus", {0x35, 0x37, 0x1c}, kSuccess, ~0ull - 1},
        {"shl by the width wraps", {0x31, 0x08, 65, 0x24}, kSuccess, 2},
        {"shra keeps the sign", {0x11, 0x70, 0x31, 0x26}, kSuccess, ~0ull - 7},
        {"shr is logical", {0x11, 0x70, 0x31, 0x25}, kSuccess, (~0ull - 15) >> 1},
        {"abs", {0x11, 0x7b, 0x19}, kSuccess, 5},
        {"neg, not", {0x33, 0x1f, 0x20}, kSuccess, 2},
        {"swap", {0x31, 0x32, 0x16, 0x13}, kSuccess, 2},
        {"rot moves the top to third place", {0x31, 0x32, 0x33, 0x17, 0x13, 0x13}, kSuccess, 3},
        {"over", {0x31, 0x32, 0x14}, kSuccess, 1},
        {"pick 2", {0x31, 0x32, 0x33, 0x15, 0x02}, kSuccess, 1},
        {"pick past the depth", {0x31, 0x15, 0x01}, kInvalidArgument, 0},
        {"dup of nothing", {0x12}, kInvalidArgument, 0},
        {"drop of nothing", {0x13}, kInvalidArgument, 0},
        {"swap of one", {0x31, 0x16}, kInvalidArgument, 0},
        {"plus of one", {0x31, 0x22}, kInternal, 0},
        {"addr is not supported", {0x03, 0, 0, 0, 0, 0, 0, 0, 0}, kNotSupported, 0},
        {"reg0 is not supported", {0x50}, kNotSupported, 0},
        {"fbreg is not supported", {0x91, 0x00}, kNotSupported, 0},
        {"breg of an unknown register", {0x92, 0x40, 0x00}, kNotSupported, 0},
        {"breg of a register with no value", {0x70, 0x00}, kNotFound, 0},
        {"operand past the end", {0x0b, 0x01}, kInvalidArgument, 0},
        {"deref of an unmapped address", {0x30, 0x06}, kNotFound, 0},
        {"xderef", {0x30, 0x8f, 0x10, 0x18}, kSuccess, 0x1010},
        {"nop, eq", {0x96, 0x34, 0x34, 0x29}, kSuccess, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ExpressionTask t(c.bytes);
        std::uint64_t result = 0;
        // Each case evaluates its whole byte string with an empty initial stack.
        EXPECT_EQ(c.status, t.eval64(c.bytes.size(), {}, &result));
        if (c.status == kSuccess) {
            EXPECT_EQ(c.result, result);
        }
    }
}

TEST(DwarfExpressionTest, StackLimitsAndInitialValues) {
    std::vector<std::uint8_t> lits(101, 0x31);
    ExpressionTask full(lits);
    std::uint64_t result = 0;
    // 101 lit1 operations overflow the 100-entry stack, while the first 100 fill it exactly.
    EXPECT_EQ(kInternal, full.eval64(101, {}, &result));
    EXPECT_EQ(kSuccess, full.eval64(100, {}, &result));

    ExpressionTask empty({});
    // With no operations, the result is the top initial value. With neither operations nor initial
    // values, the stack is empty and evaluation fails.
    EXPECT_EQ(kSuccess, empty.eval64(0, {42}, &result));
    EXPECT_EQ(42u, result);
    EXPECT_EQ(kInvalidArgument, empty.eval64(0, {}, &result));
    std::vector<std::uint64_t> tooMany(101, 1);
    // The initial values are bound by the same depth, so 101 of them are refused before any
    // operation runs.
    EXPECT_EQ(kInternal, empty.eval64(0, tooMany, &result));

    // dup on a full stack, over on a full stack (nothing pushed, no failure).
    std::vector<std::uint8_t> dup(100, 0x31);
    dup.push_back(0x12);
    ExpressionTask dupTask(dup);
    // dup needs one free slot, and after 100 lits none is left.
    EXPECT_EQ(kInvalidArgument, dupTask.eval64(dup.size(), {}, &result));
    dup.back() = 0x14;
    ExpressionTask overTask(dup);
    EXPECT_EQ(kSuccess, overTask.eval64(dup.size(), {}, &result));
}

TEST(DwarfExpressionTest, The32BitVariantCutsToItsWidth) {
    ExpressionTask t({0x8f, 0x08, 0x94, 0x08});
    std::uint32_t result = 0;
    // A deref_size of 8 is wider than the 32-bit word, so it is refused.
    EXPECT_EQ(kInvalidArgument, t.eval32(4, &result));  // deref_size 8

    ExpressionTask c({0x0e, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(kSuccess, c.eval32(9, &result));
    // const8u pushes eight bytes, but only the low four survive at this width.
    EXPECT_EQ(0x04030201u, result);

    ExpressionTask m({0x30, 0x31, 0x1c});  // 0 - 1 wraps at 32 bits
    EXPECT_EQ(kSuccess, m.eval32(3, &result));
    EXPECT_EQ(0xffffffffu, result);
}

TEST(DwarfExpressionTest, Leb128Limits) {
    struct LebCase {
        std::vector<std::uint8_t> bytes;
        Status status;
        std::uint64_t value;
        std::int64_t signedValue;
        std::uint64_t size;
    };
    // For 0x7f the unsigned value is 127 and the signed value is -1, because bit 0x40 of the last
    // byte is the sign. For 0x80 0x7f the value is 0x7f << 7 = 0x3f80, or -128 signed. In the
    // eleven-byte row the tenth byte still has its continuation bit set, so it fails before the
    // eleventh is read. 0x80 0x80 runs past the two-byte object.
    const LebCase kLebs[] = {
        {{0x02}, kSuccess, 2, 2, 1},
        {{0x7f}, kSuccess, 127, -1, 1},
        {{0x80, 0x01}, kSuccess, 128, 128, 2},
        {{0x80, 0x7f}, kSuccess, 0x3f80, -128, 2},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, kSuccess, ~0ull, -1, 10},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         kNotSupported,
         0,
         0,
         0},
        {{0x80, 0x80}, kInvalidArgument, 0, 0, 0},
    };
    for (const LebCase& c : kLebs) {
        SCOPED_TRACE(c.bytes.size());
        ExpressionTask t(c.bytes);
        AsyncMobject mobj;
        // The object covers exactly the encoded bytes, so a continuation past them leaves the
        // object.
        ASSERT_EQ(kSuccess, async_mobject_init<I>(&mobj, &t.task, kCode, c.bytes.size(), true));
        std::uint64_t value = 0, size = 0;
        std::int64_t signedValue = 0;
        EXPECT_EQ(c.status, dwarf_read_uleb128<I>(&mobj, kCode, 0, &value, &size));
        EXPECT_EQ(c.status, dwarf_read_sleb128<I>(&mobj, kCode, 0, &signedValue, &size));
        if (c.status == kSuccess) {
            EXPECT_EQ(c.value, value);
            EXPECT_EQ(c.signedValue, signedValue);
            EXPECT_EQ(c.size, size);
            // The task-address reader is checked only on rows that succeed, and only for the
            // unsigned value.
            EXPECT_EQ(kSuccess, dwarf_read_task_uleb128<I>(&t.task, kCode, 0, &value, &size));
            EXPECT_EQ(c.value, value);
        }
        async_mobject_free<I>(&mobj);
    }
}

}  // namespace
}  // namespace cecrash
