/*
 * Reads unsigned and LEB128 values from a mapped memory object and evaluates DWARF location
 * expressions on a fixed-depth value stack, at 32 or 64 bits. dwarf_opstream_init turns a target
 * address range into local bytes; the dwarf_stream helpers move a cursor through them with bounds
 * checks, and evaluate decodes one opcode after another with those helpers. Registers come from
 * the given ThreadState and dereferences read memory of the given task. Every failure is returned
 * as a Status and leaves the result untouched.
 */
#include "crashcapture/crashtime/DwarfExpression.h"

#include <type_traits>

namespace cecrash {

namespace {

// Decodes one LEB128 value; next(i, &byte) fetches byte i or fails with its status.
template <class Fetch>
Status decodeLeb(Fetch next, bool isSigned, std::uint64_t* value, std::uint64_t* size) {
    // Each byte adds its low seven bits at 7*i. For example 0xe5 0x8e 0x26 gives 0x65 + (0x0e <<
    // 7) + (0x26 << 14) = 624485 and a size of 3.
    std::uint64_t result = 0;
    for (std::uint32_t i = 0; i < 10; ++i) {
        std::uint8_t byte;
        Status s = next(i, &byte);
        if (s != kSuccess) return s;
        std::uint32_t shift = 7 * i;
        // With ten bytes the last shift is 63; only its lowest bit still fits, and the guard keeps
        // the shift below 64.
        if (shift < 64) result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) {
            // Sign extension copies bit 6 of the last byte upward: the single byte 0x7f gives 0x7f
            // | (~0 << 7), which is -1. From the tenth byte on every bit is already set.
            if (isSigned && i < 9 && (byte & 0x40)) result |= ~0ull << (shift + 7);
            *value = result;
            *size = i + 1;
            return kSuccess;
        }
    }
    // Ten bytes that all have the continuation bit set are more than a 64-bit value can hold.
    return kNotSupported;
}

// A fixed array with no heap use; push reports a full stack and pop an empty one with false, and
// the top is values[depth - 1].
template <class I, class W>
struct Stack {
    W values[kDwarfStackDepth];
    std::uint32_t depth = 0;

    bool push(W v) {
        if (depth >= kDwarfStackDepth) return false;
        values[depth++] = v;
        return true;
    }
    bool pop(W* v) {
        if (depth == 0) return false;
        *v = values[--depth];
        return true;
    }
};

// Reads 1, 2, 4 or 8 bytes of the task's memory, widens them with zeros, then truncates to W; out
// changes only when the read succeeds, and any other size is kInvalidArgument.
template <class I, class W>
Status readTaskWord(task_t task, std::uint64_t address, std::uint32_t size, W* out) {
    std::uint64_t v = 0;
    Status s;
    switch (size) {
        case 1: {
            std::uint8_t b;
            s = safe_read<I>(task, address, 0, &b, 1);
            v = b;
            break;
        }
        case 2: {
            std::uint16_t b;
            s = safe_read<I>(task, address, 0, &b, 2);
            v = b;
            break;
        }
        case 4: {
            std::uint32_t b;
            s = safe_read<I>(task, address, 0, &b, 4);
            v = b;
            break;
        }
        case 8: {
            std::uint64_t b;
            s = safe_read<I>(task, address, 0, &b, 8);
            v = b;
            break;
        }
        default:
            return kInvalidArgument;
    }
    if (s == kSuccess) *out = static_cast<W>(v);
    return s;
}

template <class I, class W>
Status evaluate(const AsyncMobject* mobj, task_t task, const ThreadState* state,
                const ByteOrder* order, std::uint64_t address, std::uint64_t offset,
                std::uint64_t length, const W* initial, std::uint32_t initialCount, W* result) {
    namespace ds = dwarf_stream;
    using S = typename std::make_signed<W>::type;
    constexpr std::uint32_t kWidth = sizeof(W);
    constexpr std::uint32_t kBits = kWidth * 8;
    DwarfOpstream stream;
    // The stream covers [address + offset, address + offset + length) and must be mapped as a
    // whole, otherwise nothing is evaluated.
    if (dwarf_opstream_init<I>(&stream, mobj, order, address, offset, length) != kSuccess) {
        return kInvalidArgument;
    }
    Stack<I, W> stack;
    // Initial values are pushed in order, so the last of them is the top; more than the stack
    // holds is kInternal.
    for (std::uint32_t i = 0; i < initialCount; ++i) {
        if (!stack.push(initial[i])) return kInternal;
    }
#define CECRASH_POP(v) \
    if (!stack.pop(&v)) return kInternal
#define CECRASH_PUSH(v) \
    if (!stack.push(v)) return kInternal
#define CECRASH_TRY(expr)              \
    do {                               \
        Status s_ = (expr);            \
        if (s_ != kSuccess) return s_; \
    } while (0)

    // Each decoded operation counts towards kDwarfOperationLimit, which bounds loops made by
    // backward branches; reaching the limit ends the evaluation with kInvalidArgument.
    for (std::uint32_t executed = 0; !ds::at_end<I>(&stream); ++executed) {
        if (executed == kDwarfOperationLimit) return kInvalidArgument;
        std::uint8_t op;
        CECRASH_TRY(ds::read_u8<I>(&stream, &op));
        // lit0 to lit31 push their own number: opcode 0x35 pushes 5.
        if (op >= 0x30 && op <= 0x4f) {  // lit0-lit31
            CECRASH_PUSH(static_cast<W>(op - 0x30));
            continue;
        }
        if ((op >= 0x70 && op <= 0x8f) || op == 0x92) {  // breg0-31, bregx
            // For breg0 to breg31 the DWARF register number is the opcode minus 0x70; bregx reads
            // it as a ULEB128 operand instead, and the signed addend follows in both cases.
            std::uint64_t dwarf = op - 0x70u;
            if (op == 0x92) CECRASH_TRY(ds::read_uleb<I>(&stream, &dwarf));
            std::int64_t addend;
            CECRASH_TRY(ds::read_sleb<I>(&stream, &addend));
            std::uint32_t index;
            // A register with no mapping is kNotSupported; one that is mapped but missing from
            // this thread state is kNotFound.
            if (!thread_state_map_dwarf_to_reg<I>(state, dwarf, &index)) return kNotSupported;
            if (!thread_state_has_reg<I>(state, index)) return kNotFound;
            // The sum wraps at W's width, so a negative addend subtracts.
            W value =
                static_cast<W>(thread_state_get_reg<I>(state, index)) + static_cast<W>(addend);
            CECRASH_PUSH(value);
            continue;
        }
        switch (op) {
            case 0x06:    // deref
            case 0x18: {  // xderef
                W at;
                // xderef needs an address and an address-space entry; the space is popped and
                // dropped, and both read the task's memory at W's width.
                if (op == 0x18 && stack.depth < 2) return kInvalidArgument;
                CECRASH_POP(at);
                if (op == 0x18) {
                    W space;
                    CECRASH_POP(space);
                }
                W value;
                CECRASH_TRY((readTaskWord<I, W>(task, at, kWidth, &value)));
                CECRASH_PUSH(value);
                break;
            }
            case 0x08:
            case 0x09:
            case 0x0a:
            case 0x0b:
            case 0x0c:
            case 0x0d:
            case 0x0e:
            case 0x0f: {  // const1u ... const8s
                // Odd opcodes in this range are the signed variants, each size used by one
                // unsigned and one signed form.
                static constexpr std::uint32_t kSizes[] = {1, 1, 2, 2, 4, 4, 8, 8};
                std::uint32_t size = kSizes[op - 0x08];
                bool isSigned = (op - 0x08) & 1;
                std::uint64_t v;
                CECRASH_TRY(ds::read_uint<I>(&stream, size, &v));
                if (isSigned && size < 8) {
                    // Sign extends by shifting the value to the top and back arithmetically:
                    // const1s 0xff gives shift 56 and then -1, all ones at W's width.
                    std::uint32_t shift = 64 - size * 8;
                    v = static_cast<std::uint64_t>(static_cast<std::int64_t>(v << shift) >> shift);
                }
                CECRASH_PUSH(static_cast<W>(v));
                break;
            }
            case 0x10: {  // constu
                std::uint64_t v;
                CECRASH_TRY(ds::read_uleb<I>(&stream, &v));
                CECRASH_PUSH(static_cast<W>(v));
                break;
            }
            case 0x11: {  // consts
                std::int64_t v;
                CECRASH_TRY(ds::read_sleb<I>(&stream, &v));
                CECRASH_PUSH(static_cast<W>(v));
                break;
            }
            case 0x12:  // dup
                // dup copies the top; the depth checks keep the copy inside the array.
                if (stack.depth == 0 || stack.depth >= kDwarfStackDepth) return kInvalidArgument;
                stack.push(stack.values[stack.depth - 1]);
                break;
            case 0x13: {  // drop
                W v;
                if (!stack.pop(&v)) return kInvalidArgument;
                break;
            }
            case 0x14:  // over
                if (stack.depth < 2) return kInvalidArgument;
                stack.push(stack.values[stack.depth - 2]);
                break;
            case 0x15: {  // pick
                std::uint8_t index;
                CECRASH_TRY(ds::read_u8<I>(&stream, &index));
                // Index 0 copies the top, 1 the value below it; an index at or beyond the depth is
                // refused.
                if (index >= stack.depth) return kInvalidArgument;
                stack.push(stack.values[stack.depth - 1 - index]);
                break;
            }
            case 0x16: {  // swap
                if (stack.depth < 2) return kInvalidArgument;
                W* v = stack.values + stack.depth;
                W t = v[-1];
                v[-1] = v[-2];
                v[-2] = t;
                break;
            }
            // With a, b, c from the top down, the stack becomes b, c, a.
            case 0x17: {  // rot: the top moves to third place
                if (stack.depth < 3) return kInvalidArgument;
                W* v = stack.values + stack.depth;
                W top = v[-1];
                v[-1] = v[-2];
                v[-2] = v[-3];
                v[-3] = top;
                break;
            }
            case 0x19: {  // abs
                W v;
                CECRASH_POP(v);
                // Negative means W's sign bit is set; the value is negated in two's complement, so
                // the most negative value stays as it is.
                if (static_cast<S>(v) < 0) v = static_cast<W>(0) - v;
                CECRASH_PUSH(v);
                break;
            }
            case 0x1f:
            case 0x20: {  // neg, not
                W v;
                CECRASH_POP(v);
                CECRASH_PUSH(op == 0x1f ? static_cast<W>(static_cast<W>(0) - v)
                                        : static_cast<W>(~v));
                break;
            }
            case 0x1a:
            case 0x1b:
            case 0x1c:
            case 0x1d:
            case 0x1e:
            case 0x21:
            case 0x22:
            case 0x24:
            case 0x25:
            case 0x26:
            case 0x27: {
                W top, second;
                // The top is popped first, so for minus with 10 below 3 the result is second - top
                // = 7.
                CECRASH_POP(top);
                CECRASH_POP(second);
                W r = 0;
                switch (op) {
                    case 0x1a:
                        r = second & top;
                        break;
                    case 0x1b:
                        // A zero divisor returns kInvalidArgument instead of faulting inside the
                        // crash handler.
                        if (top == 0) return kInvalidArgument;
                        r = second / top;
                        break;
                    case 0x1c:
                        r = second - top;
                        break;
                    case 0x1d:
                        if (top == 0) return kInvalidArgument;
                        r = second % top;
                        break;
                    case 0x1e:
                        r = second * top;
                        break;
                    case 0x21:
                        r = second | top;
                        break;
                    case 0x22:
                        r = second + top;
                        break;
                    case 0x24:
                        // The shift count is taken modulo W's bit width, keeping the shift
                        // defined: shl by 65 at 64 bits shifts by 1.
                        r = static_cast<W>(second << (top % kBits));
                        break;
                    case 0x25:
                        r = static_cast<W>(second >> (top % kBits));
                        break;
                    case 0x26:
                        // shra shifts the signed value, so the sign bit is copied in from the
                        // left.
                        r = static_cast<W>(static_cast<S>(second) >> (top % kBits));
                        break;
                    case 0x27:
                        r = second ^ top;
                        break;
                }
                CECRASH_PUSH(r);
                break;
            }
            case 0x23: {  // plus_uconst
                std::uint64_t addend;
                // The ULEB128 operand is read before the pop, and the sum wraps at W's width.
                CECRASH_TRY(ds::read_uleb<I>(&stream, &addend));
                W v;
                CECRASH_POP(v);
                CECRASH_PUSH(static_cast<W>(v + static_cast<W>(addend)));
                break;
            }
            case 0x28:
            case 0x2f: {  // bra, skip
                std::uint64_t raw;
                CECRASH_TRY(ds::read_uint<I>(&stream, 2, &raw));
                // The 16-bit operand is a signed byte distance from the cursor after it; bra pops
                // and jumps only on a nonzero value, skip always jumps.
                auto distance = static_cast<std::int16_t>(raw);
                bool take = true;
                if (op == 0x28) {
                    W v;
                    CECRASH_POP(v);
                    take = v != 0;
                }
                if (take) CECRASH_TRY(ds::jump<I>(&stream, distance));
                break;
            }
            case 0x29:
            case 0x2a:
            case 0x2b:
            case 0x2c:
            case 0x2d:
            case 0x2e: {
                W top, second;
                CECRASH_POP(top);
                CECRASH_POP(second);
                bool r = false;
                switch (op) {
                    case 0x29:
                        // The comparisons use W, an unsigned type, and push 1 or 0.
                        r = second == top;
                        break;
                    case 0x2a:
                        r = second >= top;
                        break;
                    case 0x2b:
                        r = second > top;
                        break;
                    case 0x2c:
                        r = second <= top;
                        break;
                    case 0x2d:
                        r = second < top;
                        break;
                    case 0x2e:
                        r = second != top;
                        break;
                }
                CECRASH_PUSH(static_cast<W>(r ? 1 : 0));
                break;
            }
            case 0x94:
            case 0x95: {  // deref_size, xderef_size
                std::uint8_t size;
                // The size operand comes before the address on the stack; it is read from the
                // stream first.
                CECRASH_TRY(ds::read_u8<I>(&stream, &size));
                if (op == 0x95 && stack.depth < 2) return kInvalidArgument;
                W at;
                CECRASH_POP(at);
                if (op == 0x95) {
                    W space;
                    CECRASH_POP(space);
                }
                // Eight bytes are accepted only in 64-bit evaluation, and the value read is
                // zero-extended.
                if (size != 1 && size != 2 && size != 4 && !(size == 8 && kWidth == 8)) {
                    return kInvalidArgument;
                }
                W value;
                CECRASH_TRY((readTaskWord<I, W>(task, at, size, &value)));
                CECRASH_PUSH(value);
                break;
            }
            case 0x96:
                break;  // nop
            default:
                return kNotSupported;
        }
    }
#undef CECRASH_POP
#undef CECRASH_PUSH
#undef CECRASH_TRY
    // The result is the value left on top; an expression that leaves the stack empty has none.
    if (stack.depth == 0) return kInvalidArgument;
    *result = stack.values[stack.depth - 1];
    return kSuccess;
}

}  // namespace

// Reads a 1, 2, 4 or 8-byte unsigned value in the given byte order and zero-extends it to 64 bits;
// value changes only on success, and any other size is kInvalidArgument.
template <class I>
Status async_mobject_read_uint(const AsyncMobject* mobj, const ByteOrder* order,
                               std::uint64_t address, std::int64_t offset, std::uint32_t size,
                               std::uint64_t* value) {
    Status s;
    switch (size) {
        case 1: {
            std::uint8_t v;
            s = async_mobject_read_uint8<I>(mobj, order, address, offset, &v);
            if (s == kSuccess) *value = v;
            return s;
        }
        case 2: {
            std::uint16_t v;
            s = async_mobject_read_uint16<I>(mobj, order, address, offset, &v);
            if (s == kSuccess) *value = v;
            return s;
        }
        case 4: {
            std::uint32_t v;
            s = async_mobject_read_uint32<I>(mobj, order, address, offset, &v);
            if (s == kSuccess) *value = v;
            return s;
        }
        case 8:
            return async_mobject_read_uint64<I>(mobj, order, address, offset, value);
        default:
            return kInvalidArgument;
    }
}

template <class I>
Status dwarf_read_uleb128(const AsyncMobject* mobj, std::uint64_t address, std::int64_t offset,
                          std::uint64_t* value, std::uint64_t* size) {
    return decodeLeb(
        [&](std::uint32_t i, std::uint8_t* b) {
            std::int64_t at;
            if (__builtin_add_overflow(offset, static_cast<std::int64_t>(i), &at)) {
                return kInvalidArgument;
            }
            // No byte order is passed, since single bytes do not depend on one.
            return async_mobject_read_uint8<I>(mobj, nullptr, address, at, b);
        },
        false, value, size);
}

template <class I>
Status dwarf_read_sleb128(const AsyncMobject* mobj, std::uint64_t address, std::int64_t offset,
                          std::int64_t* value, std::uint64_t* size) {
    std::uint64_t raw;
    Status s = decodeLeb(
        [&](std::uint32_t i, std::uint8_t* b) {
            std::int64_t at;
            if (__builtin_add_overflow(offset, static_cast<std::int64_t>(i), &at)) {
                return kInvalidArgument;
            }
            return async_mobject_read_uint8<I>(mobj, nullptr, address, at, b);
        },
        true, &raw, size);
    // The decoded bits are already sign extended, so reinterpreting them as int64 gives the value.
    if (s == kSuccess) *value = static_cast<std::int64_t>(raw);
    return s;
}

namespace {
// Size of the window mapped from the task around a LEB128 value, far beyond the ten bytes a value
// takes.
constexpr std::uint64_t kTaskLebWindow = 16384;
}

template <class I>
Status dwarf_read_task_uleb128(task_t task, std::uint64_t address, std::int64_t offset,
                               std::uint64_t* value, std::uint64_t* size) {
    std::uint64_t at;
    if (!async_address_apply_offset<I>(address, offset, &at)) return kInvalidArgument;
    AsyncMobject mobj;
    // Maps a window starting at the value itself and decodes it at offset 0; the mapping is freed
    // whether decoding works or not.
    Status s = async_mobject_init<I>(&mobj, task, at, kTaskLebWindow, false);
    if (s != kSuccess) return s;
    s = dwarf_read_uleb128<I>(&mobj, at, 0, value, size);
    async_mobject_free<I>(&mobj);
    return s;
}

template <class I>
Status dwarf_read_task_sleb128(task_t task, std::uint64_t address, std::int64_t offset,
                               std::int64_t* value, std::uint64_t* size) {
    std::uint64_t at;
    if (!async_address_apply_offset<I>(address, offset, &at)) return kInvalidArgument;
    AsyncMobject mobj;
    Status s = async_mobject_init<I>(&mobj, task, at, kTaskLebWindow, false);
    if (s != kSuccess) return s;
    s = dwarf_read_sleb128<I>(&mobj, at, 0, value, size);
    async_mobject_free<I>(&mobj);
    return s;
}

template <class I>
Status dwarf_opstream_init(DwarfOpstream* stream, const AsyncMobject* mobj, const ByteOrder* order,
                           std::uint64_t base, std::uint64_t offset, std::uint64_t length) {
    std::uint64_t start, end;
    // Both the start and the end of the range must fit in 64 bits.
    if (__builtin_add_overflow(base, offset, &start)) return kInvalidArgument;
    // Lengths above the int64 range are refused, so later differences between cursor pointers fit
    // a signed number.
    if (static_cast<std::int64_t>(length) < 0 || __builtin_add_overflow(start, length, &end)) {
        return kInvalidArgument;
    }
    // The whole range must be mapped locally; the stream then reads plain bytes between
    // local_start and local_end.
    const void* local = async_mobject_remap_address<I>(mobj, start, 0, length);
    if (!local) return kInvalidArgument;
    stream->mobj = mobj;
    stream->byte_order = order;
    stream->target_start = start;
    stream->target_end = end;
    stream->local_start = static_cast<const std::uint8_t*>(local);
    stream->local_end = stream->local_start + length;
    stream->p = stream->local_start;
    return kSuccess;
}

namespace dwarf_stream {

template <class I>
bool at_end(const DwarfOpstream* s) {
    return s->p >= s->local_end;
}

template <class I>
std::uint64_t position(const DwarfOpstream* s) {
    // Turns the local cursor back into a target address, for reads that go through the memory
    // object and its byte order.
    return s->target_start + static_cast<std::uint64_t>(s->p - s->local_start);
}

template <class I>
Status read_u8(DwarfOpstream* s, std::uint8_t* v) {
    if (s->p >= s->local_end) return kInvalidArgument;
    *v = *s->p++;
    return kSuccess;
}

template <class I>
Status read_uint(DwarfOpstream* s, std::uint32_t size, std::uint64_t* v) {
    // The size is checked against the bytes left before the read, and the cursor moves only on
    // success.
    if (static_cast<std::uint64_t>(s->local_end - s->p) < size) return kInvalidArgument;
    Status st = async_mobject_read_uint<I>(s->mobj, s->byte_order, position<I>(s), 0, size, v);
    if (st == kSuccess) s->p += size;
    return st;
}

template <class I>
Status read_uleb(DwarfOpstream* s, std::uint64_t* v) {
    std::uint64_t size;
    Status st = decodeLeb(
        [&](std::uint32_t i, std::uint8_t* b) {
            // Each byte is checked against the end of the stream, so a value running past the end
            // is kInvalidArgument and the cursor stays.
            if (static_cast<std::uint64_t>(s->local_end - s->p) <= i) return kInvalidArgument;
            *b = s->p[i];
            return kSuccess;
        },
        false, v, &size);
    if (st == kSuccess) s->p += size;
    return st;
}

template <class I>
Status read_sleb(DwarfOpstream* s, std::int64_t* v) {
    std::uint64_t size, raw;
    Status st = decodeLeb(
        [&](std::uint32_t i, std::uint8_t* b) {
            if (static_cast<std::uint64_t>(s->local_end - s->p) <= i) return kInvalidArgument;
            *b = s->p[i];
            return kSuccess;
        },
        true, &raw, &size);
    if (st == kSuccess) {
        s->p += size;
        *v = static_cast<std::int64_t>(raw);
    }
    return st;
}

template <class I>
Status skip(DwarfOpstream* s, std::uint64_t n) {
    // Skipping past the end is refused and leaves the cursor where it was.
    if (static_cast<std::uint64_t>(s->local_end - s->p) < n) return kInvalidArgument;
    s->p += n;
    return kSuccess;
}

template <class I>
Status jump(DwarfOpstream* s, std::int64_t distance) {
    // The target is measured from the stream start; landing exactly at the end is allowed and ends
    // the evaluation, and anything outside [0, length] is kInvalidArgument.
    std::int64_t at = s->p - s->local_start;
    std::int64_t to;
    if (__builtin_add_overflow(at, distance, &to) || to < 0 || to > s->local_end - s->local_start) {
        return kInvalidArgument;
    }
    s->p = s->local_start + to;
    return kSuccess;
}

}  // namespace dwarf_stream

template <class I>
Status dwarf_expression_eval_32(const AsyncMobject* mobj, task_t task, const ThreadState* state,
                                const ByteOrder* order, std::uint64_t address, std::uint64_t offset,
                                std::uint64_t length, const std::uint32_t* initial,
                                std::uint32_t initialCount, std::uint32_t* result) {
    // With 32-bit words, arithmetic wraps at 32 bits and deref reads four bytes.
    return evaluate<I, std::uint32_t>(mobj, task, state, order, address, offset, length, initial,
                                      initialCount, result);
}

template <class I>
Status dwarf_expression_eval_64(const AsyncMobject* mobj, task_t task, const ThreadState* state,
                                const ByteOrder* order, std::uint64_t address, std::uint64_t offset,
                                std::uint64_t length, const std::uint64_t* initial,
                                std::uint32_t initialCount, std::uint64_t* result) {
    // With 64-bit words, arithmetic wraps at 64 bits, deref reads eight bytes and deref_size
    // accepts a size of 8.
    return evaluate<I, std::uint64_t>(mobj, task, state, order, address, offset, length, initial,
                                      initialCount, result);
}

// Explicit instantiations of each template of this file for the instance type I.
#define CECRASH_INSTANTIATE_DWARF_EXPRESSION(I)                                                    \
    template Status dwarf_opstream_init<I>(DwarfOpstream*, const AsyncMobject*, const ByteOrder*,  \
                                           std::uint64_t, std::uint64_t, std::uint64_t);           \
    template Status dwarf_expression_eval_32<I>(                                                   \
        const AsyncMobject*, task_t, const ThreadState*, const ByteOrder*, std::uint64_t,          \
        std::uint64_t, std::uint64_t, const std::uint32_t*, std::uint32_t, std::uint32_t*);        \
    template Status dwarf_expression_eval_64<I>(                                                   \
        const AsyncMobject*, task_t, const ThreadState*, const ByteOrder*, std::uint64_t,          \
        std::uint64_t, std::uint64_t, const std::uint64_t*, std::uint32_t, std::uint64_t*);        \
    template Status dwarf_read_uleb128<I>(const AsyncMobject*, std::uint64_t, std::int64_t,        \
                                          std::uint64_t*, std::uint64_t*);                         \
    template Status dwarf_read_sleb128<I>(const AsyncMobject*, std::uint64_t, std::int64_t,        \
                                          std::int64_t*, std::uint64_t*);                          \
    template Status dwarf_read_task_uleb128<I>(task_t, std::uint64_t, std::int64_t,                \
                                               std::uint64_t*, std::uint64_t*);                    \
    template Status dwarf_read_task_sleb128<I>(task_t, std::uint64_t, std::int64_t, std::int64_t*, \
                                               std::uint64_t*);                                    \
    template Status async_mobject_read_uint<I>(const AsyncMobject*, const ByteOrder*,              \
                                               std::uint64_t, std::int64_t, std::uint32_t,         \
                                               std::uint64_t*);                                    \
    template bool dwarf_stream::at_end<I>(const DwarfOpstream*);                                   \
    template std::uint64_t dwarf_stream::position<I>(const DwarfOpstream*);                        \
    template Status dwarf_stream::read_u8<I>(DwarfOpstream*, std::uint8_t*);                       \
    template Status dwarf_stream::read_uint<I>(DwarfOpstream*, std::uint32_t, std::uint64_t*);     \
    template Status dwarf_stream::read_uleb<I>(DwarfOpstream*, std::uint64_t*);                    \
    template Status dwarf_stream::read_sleb<I>(DwarfOpstream*, std::int64_t*);                     \
    template Status dwarf_stream::skip<I>(DwarfOpstream*, std::uint64_t);                          \
    template Status dwarf_stream::jump<I>(DwarfOpstream*, std::int64_t);

// RPT is the only instance type instantiated here.
CECRASH_INSTANTIATE_DWARF_EXPRESSION(RPT)

}  // namespace cecrash
