/*
 * Unwinds one frame from DWARF call-frame information. It finds the FDE that covers a pc in an
 * image's eh_frame section (through the eh_frame_hdr binary-search table when one is known) or,
 * failing that, in its debug_frame section, then parses the FDE's CIE. Next it runs the CIE's
 * initial instructions and then the FDE's instructions into a DwarfCfaState, stopping once the row
 * passes the pc. Finally it applies the resulting CFA and register rules to the current thread
 * state to produce the caller's. DwarfCfaState keeps its rules in a fixed pool of entries chained
 * into per-level hash buckets, with a stack of levels for remember/restore. The 32- and 64-bit
 * variants differ only in the word type W that addresses wrap to.
 */
#include "crashcapture/crashtime/DwarfFrameReader.h"

namespace cecrash {

namespace {

namespace ds = dwarf_stream;

// Returns the first non-success status from the enclosing function; the do/while(0) lets it stand
// as one statement after an unbraced if.
#define CECRASH_TRY(expr)              \
    do {                               \
        Status s_ = (expr);            \
        if (s_ != kSuccess) return s_; \
    } while (0)

// Section bounds are task addresses; the end is exclusive.
std::uint64_t sectionStart(const AsyncMobject* mobj) { return mobj->task_address; }
std::uint64_t sectionEnd(const AsyncMobject* mobj) { return mobj->task_address + mobj->length; }

// A stream from address to the end of the section.
template <class I>
Status streamAt(DwarfOpstream* s, const AsyncMobject* mobj, const ByteOrder* order,
                std::uint64_t address) {
    // The window runs to the end of the section, so a corrupt length can carry reads into the
    // following entries but never past the section.
    if (address < sectionStart(mobj) || address >= sectionEnd(mobj)) return kInvalidArgument;
    return dwarf_opstream_init<I>(s, mobj, order, address, 0, sectionEnd(mobj) - address);
}

// An entry's length with the 64-bit escape; *header is 4 or 12.
template <class I>
Status readLength(DwarfOpstream* s, std::uint64_t* length, std::uint32_t* header) {
    // A 4-byte length of all ones is followed by an 8-byte length. header is the number of bytes
    // before the content, so a 32-bit entry at 0x100 has its content at 0x104.
    std::uint64_t l;
    CECRASH_TRY(ds::read_uint<I>(s, 4, &l));
    if (l == 0xffffffffu) {
        CECRASH_TRY(ds::read_uint<I>(s, 8, &l));
        *header = 12;
    } else {
        *header = 4;
    }
    *length = l;
    return kSuccess;
}

// Decodes one encoded pointer: bits 0x70 choose what is added, the low nibble chooses the format,
// and bit 0x80 makes the sum an address to read the final value from. *value gets the result
// truncated to W, and *size gets the bytes consumed, including any alignment padding. Encoding
// 0xff means no value and gives kNotFound.
template <class I, class W>
Status readPointer(const DwarfPtrState* state, const AsyncMobject* mobj, std::uint64_t address,
                   std::uint64_t offset, std::uint8_t encoding, std::uint64_t* value,
                   std::uint64_t* size) {
    constexpr std::uint32_t kWidth = sizeof(W);
    if (encoding == 0xff) return kNotFound;
    std::uint64_t at;
    // address + offset must not wrap before it is used as the field's position.
    if (__builtin_add_overflow(address, offset, &at)) return kInvalidArgument;
    std::uint64_t base = 0;
    std::uint64_t padding = 0;
    switch (encoding & 0x70) {
        case 0x00:
            break;
        case 0x10:
            // The field's own address is the base, so the stored number is a distance from itself.
            base = at;
            break;
        case 0x20:
            // The text, data and function bases exist only once the matching
            // dwarf_ptr_state_set_*_base call has set them; otherwise the encoding is refused.
            if (!state->text.set) return kNotSupported;
            base = state->text.address;
            break;
        case 0x30:
            if (!state->data.set) return kNotSupported;
            base = state->data.address;
            break;
        case 0x40:
            if (!state->function.set) return kNotSupported;
            base = state->function.address;
            break;
        case 0x50: {
            if (!state->frame_section.set) return kNotSupported;
            // The field is moved up to the next multiple of the width, counted from vm_base, and
            // nothing is added. Example: width 8 and at - vm_base = 0x13 give misalign 3 and
            // padding 5, so the read starts 5 bytes later.
            std::uint64_t misalign = (at - state->frame_section.vm_base) % kWidth;
            padding = misalign ? kWidth - misalign : 0;
            at += padding;
            break;
        }
        default:
            return kNotSupported;
    }
    const ByteOrder* order = state->byte_order;
    std::uint64_t v = 0;
    std::uint64_t n = 0;
    switch (encoding & 0x0f) {
        // Format 0 reads a full word of the target's width.
        case 0x0:
            CECRASH_TRY(async_mobject_read_uint<I>(mobj, order, at, 0, kWidth, &v));
            n = kWidth;
            break;
        case 0x1:
            CECRASH_TRY(dwarf_read_uleb128<I>(mobj, at, 0, &v, &n));
            break;
        case 0x2:
        case 0xa:
            CECRASH_TRY(async_mobject_read_uint<I>(mobj, order, at, 0, 2, &v));
            // The signed formats sign-extend before the base is added, so a negative 16-bit
            // distance such as 0xfff0 becomes -16.
            if ((encoding & 0x0f) == 0xa)
                v = static_cast<std::uint64_t>(static_cast<std::int16_t>(v));
            n = 2;
            break;
        case 0x3:
        case 0xb:
            CECRASH_TRY(async_mobject_read_uint<I>(mobj, order, at, 0, 4, &v));
            if ((encoding & 0x0f) == 0xb)
                v = static_cast<std::uint64_t>(static_cast<std::int32_t>(v));
            n = 4;
            break;
        case 0x4:
        // 8-byte values need no extension; 0xc behaves like 0x4.
        case 0xc:
            CECRASH_TRY(async_mobject_read_uint<I>(mobj, order, at, 0, 8, &v));
            n = 8;
            break;
        case 0x9: {
            std::int64_t sv;
            CECRASH_TRY(dwarf_read_sleb128<I>(mobj, at, 0, &sv, &n));
            v = static_cast<std::uint64_t>(sv);
            break;
        }
        default:
            return kNotSupported;
    }
    // The sum wraps at W. With W 32 bits, v = 0xfffffff0 (sign-extended from a 4-byte field) plus
    // base 0x20 gives 0x10.
    W result = static_cast<W>(v + base);
    // Indirect: the computed value is a task address, and the W stored there is the result.
    if (encoding & 0x80) {
        W stored;
        CECRASH_TRY(safe_read<I>(mobj->task, result, 0, &stored, sizeof stored));
        result = stored;
    }
    *value = result;
    *size = n + padding;
    return kSuccess;
}

// Parses the CIE at entry. info is zeroed first, so any augmentation that is absent reads as not
// present. ptrState supplies the bases for the personality pointer.
template <class I, class W>
Status parseCie(DwarfCieInfo* info, const AsyncMobject* mobj, const ByteOrder* order,
                DwarfPtrState* ptrState, std::uint64_t entry) {
    memset<I>(info, 0, sizeof *info);
    DwarfOpstream s;
    CECRASH_TRY(streamAt<I>(&s, mobj, order, entry));
    std::uint64_t length;
    std::uint32_t header;
    // Any failure to read the length is reported as kInvalidArgument.
    if (readLength<I>(&s, &length, &header) != kSuccess) return kInvalidArgument;
    std::uint64_t contentStart = entry + header;
    // Offsets are stored relative to the section start, and content_offset points just past the
    // length.
    info->content_offset = contentStart - sectionStart(mobj);
    info->cie_length = length;
    // The id is as wide as the length format: 8 bytes after the 64-bit escape, otherwise 4.
    std::uint32_t idSize = header == 12 ? 8 : 4;
    CECRASH_TRY(ds::read_uint<I>(&s, idSize, &info->cie_id));
    std::uint64_t ones = idSize == 8 ? ~0ull : 0xffffffffull;
    // Both id forms that frame_reader_find_entry treats as a CIE are accepted, since this parser
    // is not told which section it reads.
    if (info->cie_id != 0 && info->cie_id != ones) return kInvalidArgument;
    CECRASH_TRY(ds::read_u8<I>(&s, &info->version));
    // Only versions 1, 3 and 4 are accepted.
    if (info->version != 1 && info->version != 3 && info->version != 4) return kInvalidArgument;

    // Remembers where the augmentation string starts in the mapped bytes, so its letters can be
    // walked after the fixed fields.
    const std::uint8_t* augmentation = s.p;
    std::uint8_t c;
    CECRASH_TRY(ds::read_u8<I>(&s, &c));
    // Only an empty string or one starting with 'z' is accepted; without 'z' there is no data
    // length to skip unknown data by.
    if (c == 'z') {
        info->has_augmentation = true;
    } else if (c != 0) {
        return kNotSupported;
    }
    while (c != 0) CECRASH_TRY(ds::read_u8<I>(&s, &c));
    // Version 4 adds address-size and segment-size bytes before the alignment factors.
    if (info->version == 4) {
        CECRASH_TRY(ds::read_u8<I>(&s, &info->address_size));
        CECRASH_TRY(ds::read_u8<I>(&s, &info->segment_size));
    }
    CECRASH_TRY(ds::read_uleb<I>(&s, &info->code_alignment_factor));
    CECRASH_TRY(ds::read_sleb<I>(&s, &info->data_alignment_factor));
    CECRASH_TRY(ds::read_uleb<I>(&s, &info->return_address_register));
    if (info->has_augmentation) {
        std::uint64_t dataLength;
        CECRASH_TRY(ds::read_uleb<I>(&s, &dataLength));
        // data walks the augmentation data while s jumps over all of it by its declared length, so
        // s ends up at the instructions however far the letter walk gets.
        DwarfOpstream data = s;
        CECRASH_TRY(ds::skip<I>(&s, dataLength));
        // Each letter after 'z' consumes its own operand from data, in string order.
        for (const std::uint8_t* a = augmentation + 1; *a != 0; ++a) {
            bool known = true;
            switch (*a) {
                case 'L':
                    info->lsda_encoding.present = true;
                    CECRASH_TRY(ds::read_u8<I>(&data, &info->lsda_encoding.encoding));
                    break;
                case 'P': {
                    std::uint8_t encoding;
                    CECRASH_TRY(ds::read_u8<I>(&data, &encoding));
                    std::uint64_t size;
                    // The personality pointer is decoded at data's current task address, with the
                    // caller's bases; data then skips the bytes it used.
                    CECRASH_TRY((readPointer<I, W>(ptrState, mobj, ds::position<I>(&data), 0,
                                                   encoding, &info->personality.address, &size)));
                    CECRASH_TRY(ds::skip<I>(&data, size));
                    info->personality.present = true;
                    break;
                }
                case 'R':
                    info->pointer_encoding.present = true;
                    CECRASH_TRY(ds::read_u8<I>(&data, &info->pointer_encoding.encoding));
                    break;
                case 'S':
                    info->signal_frame = true;
                    break;
                default:
                    known = false;
                    break;
            }
            // An unknown letter ends the walk, because the size of its data is unknown; any later
            // letters are ignored.
            if (!known) break;
        }
    }
    // used counts the bytes from the content start to the instructions. Example: length 0x14 and
    // used 0x0c leave 8 bytes of initial instructions at content_offset + 0x0c.
    std::uint64_t used = ds::position<I>(&s) - contentStart;
    if (used > length) return kInvalidArgument;
    info->initial_instructions_offset = info->content_offset + used;
    info->initial_instructions_length = length - used;
    return kSuccess;
}

// Parses the FDE at entry, finds and parses its CIE to learn the pointer encoding, and records the
// covered pc range and where the instructions lie. debugFrame selects how the CIE pointer is read.
template <class I, class W>
Status parseFde(DwarfFdeInfo* info, const AsyncMobject* mobj, const ByteOrder* order,
                std::uint64_t entry, bool debugFrame) {
    memset<I>(info, 0, sizeof *info);
    DwarfOpstream s;
    CECRASH_TRY(streamAt<I>(&s, mobj, order, entry));
    std::uint64_t length;
    std::uint32_t header;
    if (readLength<I>(&s, &length, &header) != kSuccess) return kInvalidArgument;
    std::uint64_t section = sectionStart(mobj);
    info->fde_length = length;
    // fde_offset is the offset of the content just after the length, not of the entry.
    info->fde_offset = entry + header - section;
    // Task address of the CIE pointer field, which eh_frame distances are measured from.
    std::uint64_t field = ds::position<I>(&s);
    std::uint64_t pointer;
    CECRASH_TRY(ds::read_uint<I>(&s, header == 12 ? 8 : 4, &pointer));
    std::uint64_t cieAddress;
    // In debug_frame the pointer is a section offset. In eh_frame it is a distance back from the
    // field itself: a field at S + 0x40 holding 0x40 points to S.
    if (debugFrame) {
        if (static_cast<std::int64_t>(pointer) < 0 ||
            __builtin_add_overflow(section, pointer, &cieAddress)) {
            return kInvalidArgument;
        }
    } else {
        if (pointer > field) return kInvalidArgument;
        cieAddress = field - pointer;
    }
    // The CIE must not lie before the section.
    if (cieAddress < section) return kInvalidArgument;
    info->cie_offset = cieAddress - section;

    // A fresh pointer state has no bases set, so encodings that need a text, data or function base
    // fail here with kNotSupported.
    DwarfPtrState ptrState;
    dwarf_ptr_state_init<I>(&ptrState, order);
    DwarfCieInfo cie;
    CECRASH_TRY((parseCie<I, W>(&cie, mobj, order, &ptrState, cieAddress)));
    // Without an 'R' augmentation the encoding is 0: an absolute, full-width value.
    std::uint8_t encoding =
        cie.has_augmentation && cie.pointer_encoding.present ? cie.pointer_encoding.encoding : 0;
    std::uint64_t size;
    std::uint64_t start;
    CECRASH_TRY(
        (readPointer<I, W>(&ptrState, mobj, ds::position<I>(&s), 0, encoding, &start, &size)));
    CECRASH_TRY(ds::skip<I>(&s, size));
    std::uint64_t range;
    // The range uses only the format nibble, with no base and no indirection, since it is a length
    // rather than an address.
    CECRASH_TRY((readPointer<I, W>(&ptrState, mobj, ds::position<I>(&s), 0, encoding & 0x0f, &range,
                                   &size)));
    CECRASH_TRY(ds::skip<I>(&s, size));
    W end;
    // The end is computed in W and a carry is refused. With W 32 bits, start 0xfffff000 and range
    // 0x2000 overflow, so the FDE is rejected.
    if (__builtin_add_overflow(static_cast<W>(start), static_cast<W>(range), &end)) {
        return kInvalidArgument;
    }
    info->pc_start = start;
    info->pc_end = end;
    // The FDE's own augmentation data is skipped unread.
    if (cie.has_augmentation) {
        std::uint64_t dataLength;
        CECRASH_TRY(ds::read_uleb<I>(&s, &dataLength));
        CECRASH_TRY(ds::skip<I>(&s, dataLength));
    }
    info->instructions_offset = ds::position<I>(&s) - section;
    // used is measured from the content start, and the rest of length is instructions.
    std::uint64_t used = info->instructions_offset - info->fde_offset;
    if (used > length) return kInvalidArgument;
    info->instructions_length = length - used;
    return kSuccess;
}

// The register rules of the current level, kept for restore.
struct InitialRules {
    struct {
        std::uint32_t regnum;
        std::uint32_t type;
        std::uint64_t value;
    } rules[kCfaEntries];
    // Number of filled slots. It is capped at kCfaEntries, the size of the state's entry pool.
    std::uint32_t count;
};

// Runs a call-frame program over state, which may already hold rules. It snapshots the rules
// present at entry, so a restore operation returns a register to what the earlier CIE run left. It
// stops once the advanced location passes pc, and a pc of 0 runs the whole program. ptrState, when
// given with a CIE pointer encoding, is used to decode set_loc; otherwise set_loc reads an
// absolute pointer.
template <class I, class W>
Status evalProgram(DwarfCfaState* state, const AsyncMobject* mobj, std::uint64_t pc,
                   std::uint64_t initialLocation, const DwarfCieInfo* cie,
                   const DwarfPtrState* ptrState, const ByteOrder* order,
                   std::uint64_t sectionAddress, std::uint64_t offset, std::uint64_t length) {
    InitialRules initial;
    initial.count = 0;
    {
        DwarfCfaStateIterator it;
        dwarf_cfa_state_iterator_init<I>(&it, state);
        std::uint32_t reg, type;
        std::uint64_t value;
        while (dwarf_cfa_state_iterator_next<I>(&it, &reg, &type, &value)) {
            // The snapshot cannot hold more than the pool; reaching the cap reports kNoMemory.
            if (initial.count >= kCfaEntries) return kNoMemory;
            initial.rules[initial.count++] = {reg, type, value};
        }
    }
    std::uint8_t setLocEncoding = 0;
    // set_loc uses the CIE encoding only when a pointer state is available to supply its bases.
    if (cie->has_augmentation && cie->pointer_encoding.present && ptrState) {
        setLocEncoding = cie->pointer_encoding.encoding;
    }
    DwarfPtrState absolute;
    dwarf_ptr_state_init<I>(&absolute, order);
    DwarfOpstream s;
    // An empty or out-of-object window is reported as kInvalidArgument.
    if (dwarf_opstream_init<I>(&s, mobj, order, sectionAddress, offset, length) != kSuccess) {
        return kInvalidArgument;
    }
    W location = static_cast<W>(initialLocation);
    // If the program's start already lies past pc, no row applies and state is left unchanged.
    if (pc != 0 && location > pc) return kSuccess;
    // The data factor is signed and scales offsets; the code factor is unsigned and scales
    // location advances.
    const std::int64_t daf = cie->data_alignment_factor;
    const std::uint64_t caf = cie->code_alignment_factor;

    // A factored offset times the data alignment factor; corrupt data can make the product
    // overflow, and then the instruction is refused.
    auto factor = [&](std::int64_t factored, std::uint64_t* out) -> Status {
        std::int64_t product;
        if (__builtin_mul_overflow(factored, daf, &product)) return kInvalidArgument;
        *out = static_cast<std::uint64_t>(product);
        return kSuccess;
    };
    auto readReg = [&](std::uint32_t* reg) -> Status {
        std::uint64_t r;
        CECRASH_TRY(ds::read_uleb<I>(&s, &r));
        // Register numbers must fit in 32 bits, the width the rule entries store.
        if (r > 0xffffffffull) return kNotSupported;
        *reg = static_cast<std::uint32_t>(r);
        return kSuccess;
    };
    auto setRule = [&](std::uint32_t reg, std::uint32_t type, std::uint64_t value) -> Status {
        // set_rule fails only when the entry pool is exhausted.
        return dwarf_cfa_state_set_rule<I>(state, reg, type, value) ? kSuccess : kNoMemory;
    };
    // Puts back the snapshot's rule for reg, or removes reg's rule when the snapshot had none.
    auto restore = [&](std::uint32_t reg) -> Status {
        for (std::uint32_t i = 0; i < initial.count; ++i) {
            if (initial.rules[i].regnum == reg) {
                return setRule(reg, initial.rules[i].type, initial.rules[i].value);
            }
        }
        dwarf_cfa_state_remove_rule<I>(state, reg);
        return kSuccess;
    };
    // Reports whether the current CFA is register-plus-offset, and writes that register to *reg
    // either way.
    auto cfaIsRegister = [&](std::uint32_t* reg) {
        std::uint32_t type;
        std::uint64_t r, o;
        dwarf_cfa_state_get_cfa_rule<I>(state, &type, &r, &o);
        *reg = static_cast<std::uint32_t>(r);
        return type == kCfaRegisterSigned || type == kCfaRegisterUnsigned;
    };

    while (!ds::at_end<I>(&s)) {
        std::uint8_t op;
        CECRASH_TRY(ds::read_u8<I>(&s, &op));
        // For the three primary opcodes (top bits 0x40, 0x80, 0xc0) the low six bits are the
        // operand.
        std::uint32_t low = op & 0x3f;
        switch (op & 0xc0) {
            // Advances by low times the code factor: with a factor of 4, low 3 moves the location
            // on by 12.
            case 0x40:
                location = static_cast<W>(location + low * caf);
                break;
            // Saves register low at a factored offset. With a data factor of -8, operand 2 gives
            // -16 stored in two's complement, and applyRules later reads at cfa + value, which is
            // 16 below the CFA.
            case 0x80: {
                std::uint64_t off;
                CECRASH_TRY(ds::read_uleb<I>(&s, &off));
                std::uint64_t offset;
                CECRASH_TRY(factor(static_cast<std::int64_t>(off), &offset));
                CECRASH_TRY(setRule(low, kRuleOffset, offset));
                break;
            }
            case 0xc0:
                CECRASH_TRY(restore(low));
                break;
            default:
                switch (op) {
                    // A no-op.
                    case 0x00:
                        break;
                    case 0x01: {
                        // Segmented addresses are refused.
                        if (cie->segment_size != 0) return kNotSupported;
                        std::uint64_t value, size;
                        CECRASH_TRY((readPointer<I, W>(
                            ptrState && setLocEncoding ? ptrState : &absolute, mobj,
                            ds::position<I>(&s), 0, setLocEncoding, &value, &size)));
                        CECRASH_TRY(ds::skip<I>(&s, size));
                        location = static_cast<W>(value);
                        break;
                    }
                    case 0x02:
                    case 0x03:
                    case 0x04: {
                        std::uint64_t delta;
                        // 1-, 2- or 4-byte advances, scaled by the code factor as with the primary
                        // advance.
                        CECRASH_TRY(ds::read_uint<I>(&s,
                                                     op == 0x02   ? 1
                                                     : op == 0x03 ? 2
                                                                  : 4,
                                                     &delta));
                        location = static_cast<W>(location + delta * caf);
                        break;
                    }
                    case 0x05:
                    case 0x11:
                    case 0x14:
                    case 0x15: {
                        std::uint32_t reg;
                        CECRASH_TRY(readReg(&reg));
                        std::int64_t factored;
                        // 0x11 and 0x15 take signed factored offsets; 0x05 and 0x14 take unsigned
                        // ones. 0x14 and 0x15 make value rules, where the register becomes cfa +
                        // offset itself; the others say it is saved at that address.
                        if (op == 0x11 || op == 0x15) {
                            CECRASH_TRY(ds::read_sleb<I>(&s, &factored));
                        } else {
                            std::uint64_t u;
                            CECRASH_TRY(ds::read_uleb<I>(&s, &u));
                            factored = static_cast<std::int64_t>(u);
                        }
                        std::uint32_t type =
                            op == 0x14 || op == 0x15 ? kRuleValOffset : kRuleOffset;
                        std::uint64_t offset;
                        CECRASH_TRY(factor(factored, &offset));
                        CECRASH_TRY(setRule(reg, type, offset));
                        break;
                    }
                    case 0x06: {
                        std::uint32_t reg;
                        CECRASH_TRY(readReg(&reg));
                        CECRASH_TRY(restore(reg));
                        break;
                    }
                    case 0x07:
                    case 0x08: {
                        std::uint32_t reg;
                        CECRASH_TRY(readReg(&reg));
                        if (op == 0x07) {
                            // With no rule, applyRules leaves the register as copied from the
                            // current state, unless that copy was cleared as volatile.
                            dwarf_cfa_state_remove_rule<I>(state, reg);
                        } else {
                            CECRASH_TRY(setRule(reg, kRuleSameValue, 0));
                        }
                        break;
                    }
                    case 0x09: {
                        std::uint32_t reg, other;
                        CECRASH_TRY(readReg(&reg));
                        CECRASH_TRY(readReg(&other));
                        // The rule's value is the DWARF number of the register that holds the
                        // saved value.
                        CECRASH_TRY(setRule(reg, kRuleRegister, other));
                        break;
                    }
                    case 0x0a:
                        // Remember/restore map to push/pop of the state's levels; popping level 0
                        // fails.
                        if (!dwarf_cfa_state_push<I>(state)) return kNoMemory;
                        break;
                    case 0x0b:
                        if (!dwarf_cfa_state_pop<I>(state)) return kInvalidArgument;
                        break;
                    case 0x0c:
                    case 0x12: {
                        std::uint32_t reg;
                        CECRASH_TRY(readReg(&reg));
                        if (op == 0x0c) {
                            std::uint64_t off;
                            CECRASH_TRY(ds::read_uleb<I>(&s, &off));
                            // CFA = register + unsigned offset, or + signed offset times the data
                            // factor for 0x12.
                            dwarf_cfa_state_set_cfa_register<I>(state, reg, off, false);
                        } else {
                            std::int64_t off;
                            CECRASH_TRY(ds::read_sleb<I>(&s, &off));
                            std::uint64_t offset;
                            CECRASH_TRY(factor(off, &offset));
                            dwarf_cfa_state_set_cfa_register<I>(state, reg, offset, true);
                        }
                        break;
                    }
                    case 0x0d: {
                        std::uint32_t reg, current;
                        CECRASH_TRY(readReg(&reg));
                        // Changes only the CFA register and keeps its offset, which needs a
                        // register-based CFA.
                        if (!cfaIsRegister(&current)) return kInvalidArgument;
                        DwarfCfaState::Level& level = state->levels[state->level];
                        level.cfa.reg_or_address = reg;
                        break;
                    }
                    case 0x0e:
                    case 0x13: {
                        std::uint32_t current;
                        if (op == 0x0e) {
                            std::uint64_t off;
                            CECRASH_TRY(ds::read_uleb<I>(&s, &off));
                            // Keeps the CFA register and replaces its offset; 0x13 factors a
                            // signed offset.
                            if (!cfaIsRegister(&current)) return kInvalidArgument;
                            dwarf_cfa_state_set_cfa_register<I>(state, current, off, false);
                        } else {
                            std::int64_t off;
                            CECRASH_TRY(ds::read_sleb<I>(&s, &off));
                            if (!cfaIsRegister(&current)) return kInvalidArgument;
                            std::uint64_t offset;
                            CECRASH_TRY(factor(off, &offset));
                            dwarf_cfa_state_set_cfa_register<I>(state, current, offset, true);
                        }
                        break;
                    }
                    case 0x0f: {
                        std::uint64_t len;
                        CECRASH_TRY(ds::read_uleb<I>(&s, &len));
                        // Records the task address of the expression bytes, just past the length,
                        // and their length; the bytes are skipped here and evaluated by
                        // applyRules.
                        std::uint64_t at = ds::position<I>(&s);
                        CECRASH_TRY(ds::skip<I>(&s, len));
                        dwarf_cfa_state_set_cfa_expression<I>(state, at, len);
                        break;
                    }
                    case 0x10:
                    case 0x16: {
                        std::uint32_t reg;
                        CECRASH_TRY(readReg(&reg));
                        // Unlike the CFA expression, the rule keeps the address of the length
                        // prefix, which applyRules decodes again before evaluating.
                        std::uint64_t at = ds::position<I>(&s);
                        std::uint64_t len;
                        CECRASH_TRY(ds::read_uleb<I>(&s, &len));
                        CECRASH_TRY(ds::skip<I>(&s, len));
                        CECRASH_TRY(
                            setRule(reg, op == 0x10 ? kRuleExpression : kRuleValExpression, at));
                        break;
                    }
                    case 0x2e: {  // GNU_args_size: nothing to unwind
                        std::uint64_t size;
                        CECRASH_TRY(ds::read_uleb<I>(&s, &size));
                        break;
                    }
                    default:
                        // Any unrecognised opcode rejects the whole program, since its operand
                        // size is unknown.
                        return kNotSupported;
                }
        }
        // Checked after each instruction. Example: location 0x1000, pc 0x1008. An advance of 4
        // reaches 0x1004 and rules keep applying, but a further advance of 8 reaches 0x100c and
        // evaluation stops there with the rules set so far.
        if (pc != 0 && location > pc) return kSuccess;
    }
    return kSuccess;
}

// Evaluates the expression whose ULEB128 length lies at address (or, with a known length,
// whose bytes start there).
template <class I, class W>
Status evalAt(task_t task, const ThreadState* current, const ByteOrder* order,
              std::uint64_t address, std::uint64_t length, const W* initial, std::uint32_t count,
              W* result) {
    // The task range is mapped only for this one evaluation and freed before returning.
    AsyncMobject mobj;
    CECRASH_TRY(async_mobject_init<I>(&mobj, task, address, length, true));
    Status s;
    // W picks the evaluator, so its stack and result wrap at W.
    if constexpr (sizeof(W) == 8) {
        s = dwarf_expression_eval_64<I>(&mobj, task, current, order, address, 0, length, initial,
                                        count, result);
    } else {
        s = dwarf_expression_eval_32<I>(&mobj, task, current, order, address, 0, length, initial,
                                        count, result);
    }
    async_mobject_free<I>(&mobj);
    return s;
}

// Builds the caller's state. It starts from a copy of current with the volatile registers cleared,
// sets index 2 to the CFA, then applies each rule of the current level. The return-address
// register's value is also written to index 0, which frame_read_dwarf_unwind reads as the pc. It
// succeeds only if index 0 ends up with a value.
template <class I, class W>
Status applyRules(const DwarfCfaState* state, task_t task, const DwarfCieInfo* cie,
                  const ThreadState* current, const ByteOrder* order, ThreadState* next) {
    thread_state_copy<I>(next, current);
    thread_state_clear_volatile_regs<I>(next);
    // Register width in bytes; it sizes every memory read below.
    const std::uint64_t w = thread_state_greg_size<I>(current);

    std::uint32_t cfaType;
    std::uint64_t cfaReg, cfaOffset;
    dwarf_cfa_state_get_cfa_rule<I>(state, &cfaType, &cfaReg, &cfaOffset);
    W cfa = 0;
    switch (cfaType) {
        case kCfaRegisterSigned:
        case kCfaRegisterUnsigned: {
            std::uint32_t index;
            if (!thread_state_map_dwarf_to_reg<I>(current, cfaReg, &index)) return kNotSupported;
            if (!thread_state_has_reg<I>(current, index)) return kNotFound;
            // The offset wraps at W, so a negative offset stored in two's complement subtracts:
            // register 0x7000 plus 0xfffffffffffffff0 gives 0x6ff0 at 64 bits.
            cfa = static_cast<W>(thread_state_get_reg<I>(current, index) + cfaOffset);
            break;
        }
        case kCfaExpression:
            // For an expression CFA the rule holds the address and length of the bytes themselves.
            CECRASH_TRY((evalAt<I, W>(task, current, order, cfaReg, cfaOffset, nullptr, 0, &cfa)));
            break;
        default:
            return kInvalidArgument;
    }
    thread_state_set_reg<I>(next, 2, cfa);

    std::uint32_t raIndex = 0;
    // Resolved before the loop for the fallback after it.
    bool raMapped =
        thread_state_map_dwarf_to_reg<I>(current, cie->return_address_register, &raIndex);
    DwarfCfaStateIterator it;
    dwarf_cfa_state_iterator_init<I>(&it, state);
    std::uint32_t reg, type;
    std::uint64_t ruleValue;
    while (dwarf_cfa_state_iterator_next<I>(&it, &reg, &type, &ruleValue)) {
        std::uint32_t index;
        if (!thread_state_map_dwarf_to_reg<I>(current, reg, &index)) {
            // A register that cannot be mapped fails the whole unwind unless it is the
            // return-address register, whose value then goes to index 0 alone.
            if (reg != cie->return_address_register) return kInvalidArgument;
            index = 0;
        }
        W value = 0;
        switch (type) {
            case kRuleOffset:
                // The saved value lies in memory at cfa + offset; value is zeroed so a 4-byte read
                // leaves no stale high bits.
                CECRASH_TRY(safe_read<I>(task, static_cast<W>(cfa + ruleValue), 0, &value, w));
                break;
            case kRuleValOffset:
                value = static_cast<W>(cfa + ruleValue);
                break;
            case kRuleRegister: {
                std::uint32_t from;
                if (!thread_state_map_dwarf_to_reg<I>(current, ruleValue, &from)) {
                    return kInvalidArgument;
                }
                if (!thread_state_has_reg<I>(current, from)) return kNotFound;
                value = static_cast<W>(thread_state_get_reg<I>(current, from));
                break;
            }
            case kRuleExpression:
            case kRuleValExpression: {
                std::uint64_t length, size, bytes;
                // ruleValue is the address of the ULEB128 length, and the expression bytes follow
                // it.
                CECRASH_TRY(dwarf_read_task_uleb128<I>(task, ruleValue, 0, &length, &size));
                if (__builtin_add_overflow(ruleValue, size, &bytes)) return kInvalidArgument;
                // The evaluator's width follows the register width, and the CFA is pushed as the
                // single initial value.
                if (w == 8) {
                    std::uint64_t initial = cfa;
                    std::uint64_t r;
                    CECRASH_TRY((evalAt<I, std::uint64_t>(task, current, order, bytes, length,
                                                          &initial, 1, &r)));
                    value = static_cast<W>(r);
                } else {
                    std::uint32_t initial = static_cast<std::uint32_t>(cfa);
                    std::uint32_t r;
                    CECRASH_TRY((evalAt<I, std::uint32_t>(task, current, order, bytes, length,
                                                          &initial, 1, &r)));
                    value = static_cast<W>(r);
                }
                // For an expression rule the result is the address where the saved value lies; for
                // a value-expression rule it is the value itself.
                if (type == kRuleExpression) {
                    W address = value;
                    value = 0;
                    CECRASH_TRY(safe_read<I>(task, address, 0, &value, w));
                }
                break;
            }
            case kRuleSameValue:
                if (!thread_state_has_reg<I>(current, index)) return kNotFound;
                value = static_cast<W>(thread_state_get_reg<I>(current, index));
                break;
            default:
                // Rules of other types leave the copied register as it was.
                continue;
        }
        thread_state_set_reg<I>(next, index, value);
        // The return-address register's value also becomes the caller's pc at index 0.
        if (reg == cie->return_address_register && index != 0) {
            thread_state_set_reg<I>(next, 0, value);
        }
    }
    if (thread_state_has_reg<I>(next, 0)) return kSuccess;
    // With no rule producing a pc, the return-address register's current value is taken as the
    // caller's pc.
    if (raMapped && raIndex != 0 && thread_state_has_reg<I>(current, raIndex)) {
        thread_state_set_reg<I>(next, 0, thread_state_get_reg<I>(current, raIndex));
        return kSuccess;
    }
    return kInvalidArgument;
}

}  // namespace

// Only stores pointers; mobj and order must outlive the reader.
template <class I>
Status frame_reader_init(FrameReaderRecord* reader, const AsyncMobject* mobj,
                         const ByteOrder* order, bool m64, bool debugFrame) {
    reader->mobj = mobj;
    reader->byte_order = order;
    reader->m64 = m64;
    reader->debug_frame = debugFrame;
    return kSuccess;
}

// Scans entries in order from startOffset, skipping CIEs, and returns the first FDE whose
// half-open pc range holds pc. An FDE that fails to parse stops the scan with its status rather
// than being skipped. A zero length ends the scan as not found.
template <class I>
Status frame_reader_find_entry(const FrameReaderRecord* reader, std::uint64_t startOffset,
                               std::uint64_t pc, DwarfFdeInfo* info) {
    const AsyncMobject* mobj = reader->mobj;
    std::uint64_t position;
    if (__builtin_add_overflow(sectionStart(mobj), startOffset, &position) ||
        position >= sectionEnd(mobj)) {
        return kInvalidArgument;
    }
    for (;;) {
        DwarfOpstream s;
        if (streamAt<I>(&s, mobj, reader->byte_order, position) != kSuccess)
            return kInvalidArgument;
        std::uint64_t length;
        std::uint32_t header;
        if (readLength<I>(&s, &length, &header) != kSuccess) return kInvalidArgument;
        if (length == 0) return kNotFound;
        std::uint64_t next;
        // The next entry follows the content. A 32-bit entry at 0x100 with length 0x1c is followed
        // by one at 0x120.
        if (__builtin_add_overflow(position, header + length, &next)) return kInvalidArgument;
        std::uint64_t id;
        if (ds::read_uint<I>(&s, header == 12 ? 8 : 4, &id) != kSuccess) return kInvalidArgument;
        std::uint64_t ones = header == 12 ? ~0ull : 0xffffffffull;
        // The CIE id is all ones in debug_frame and 0 in eh_frame.
        bool isCie = reader->debug_frame ? id == ones : id == 0;
        if (!isCie) {
            Status st = reader->m64 ? dwarf_fde_parse_64<I>(info, mobj, reader->byte_order,
                                                            position, reader->debug_frame)
                                    : dwarf_fde_parse_32<I>(info, mobj, reader->byte_order,
                                                            position, reader->debug_frame);
            if (st != kSuccess) return st;
            if (info->pc_start <= pc && pc < info->pc_end) return kSuccess;
        }
        position = next;
        if (position >= sectionEnd(mobj)) return kNotFound;
    }
}

// Looks pc up through the eh_frame_hdr at hdrAddress. It checks the header bytes, reads the entry
// count, binary-searches the sorted table of (start, FDE) pairs and parses the chosen FDE from the
// reader's section.
template <class I>
Status frame_reader_find_indexed_entry(const FrameReaderRecord* reader, task_t task,
                                       std::uint64_t hdrAddress, std::uint64_t pc,
                                       DwarfFdeInfo* info) {
    std::uint8_t head[4];
    CECRASH_TRY(safe_read<I>(task, hdrAddress, 0, head, sizeof head));
    // Version 1; the table as pairs of 32-bit signed offsets from the header (0x3b).
    if (head[0] != 1 || head[3] != 0x3b) return kNotSupported;
    std::uint64_t countAt = 8;
    // Only the low nibbles that readPointer reads as 4-byte values are accepted. That keeps the
    // count at byte 8: 4 header bytes, then a 4-byte field.
    if ((head[1] & 0x0f) != 0x0b && (head[1] & 0x0f) != 0x03) return kNotSupported;
    std::uint32_t count;
    if (head[2] == 0x03 || head[2] == 0x0b) {
        CECRASH_TRY(safe_read<I>(task, hdrAddress, static_cast<std::int64_t>(countAt), &count, 4));
    } else {
        return kNotSupported;
    }
    if (count == 0) return kNotFound;
    AsyncMobject table;
    CECRASH_TRY(
        async_mobject_init<I>(&table, task, hdrAddress + 12, std::uint64_t{count} * 8, true));
    auto entry = static_cast<const std::int32_t*>(
        async_mobject_remap_address<I>(&table, hdrAddress + 12, 0, std::uint64_t{count} * 8));
    // The last entry whose start is at or below pc.
    std::uint32_t low = 0, high = count;
    while (low < high) {
        // Example: hdr 0x10000 and starts of -0x100, -0x80 and 0x40 give 0xff00, 0xff80 and
        // 0x10040. For pc 0xff90, mid 1 (0xff80) is at or below pc so low becomes 2, then mid 2 is
        // above so high becomes 2. Entry 1 is chosen.
        std::uint32_t mid = low + (high - low) / 2;
        std::int32_t start;
        memcpy<I>(&start, entry + 2 * mid, 4);
        // Starts are signed distances from the header; adding the sign-extended value wraps, so a
        // negative start lands below hdrAddress.
        if (hdrAddress + static_cast<std::uint64_t>(static_cast<std::int64_t>(start)) <= pc) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    std::int32_t fde = 0;
    // The FDE distance is copied out before the mapping is freed.
    if (low > 0) memcpy<I>(&fde, entry + 2 * (low - 1) + 1, 4);
    async_mobject_free<I>(&table);
    // pc lies below every start in the table.
    if (low == 0) return kNotFound;
    std::uint64_t fdeAddress =
        hdrAddress + static_cast<std::uint64_t>(static_cast<std::int64_t>(fde));
    // Table entries point into eh_frame, so the CIE pointer is always read in eh_frame form.
    Status st =
        reader->m64
            ? dwarf_fde_parse_64<I>(info, reader->mobj, reader->byte_order, fdeAddress, false)
            : dwarf_fde_parse_32<I>(info, reader->mobj, reader->byte_order, fdeAddress, false);
    if (st != kSuccess) return st;
    // The table gives only the nearest lower start, so pc may still fall past that FDE's end.
    return info->pc_start <= pc && pc < info->pc_end ? kSuccess : kNotFound;
}

// The exported parse, pointer and program functions below only fix W, the width that addresses
// wrap to.
template <class I>
Status dwarf_fde_parse_32(DwarfFdeInfo* info, const AsyncMobject* mobj, const ByteOrder* order,
                          std::uint64_t entryAddress, bool debugFrame) {
    return parseFde<I, std::uint32_t>(info, mobj, order, entryAddress, debugFrame);
}
template <class I>
Status dwarf_fde_parse_64(DwarfFdeInfo* info, const AsyncMobject* mobj, const ByteOrder* order,
                          std::uint64_t entryAddress, bool debugFrame) {
    return parseFde<I, std::uint64_t>(info, mobj, order, entryAddress, debugFrame);
}
template <class I>
Status dwarf_cie_parse_32(DwarfCieInfo* info, const AsyncMobject* mobj, const ByteOrder* order,
                          DwarfPtrState* ptrState, std::uint64_t entryAddress) {
    return parseCie<I, std::uint32_t>(info, mobj, order, ptrState, entryAddress);
}
template <class I>
Status dwarf_cie_parse_64(DwarfCieInfo* info, const AsyncMobject* mobj, const ByteOrder* order,
                          DwarfPtrState* ptrState, std::uint64_t entryAddress) {
    return parseCie<I, std::uint64_t>(info, mobj, order, ptrState, entryAddress);
}

template <class I>
void dwarf_ptr_state_init(DwarfPtrState* state, const ByteOrder* order) {
    // Zeroing leaves every base unset, so readPointer refuses the based encodings until a setter
    // marks them.
    memset<I>(state, 0, sizeof *state);
    state->byte_order = order;
}
template <class I>
void dwarf_ptr_state_set_frame_section_base(DwarfPtrState* state, std::uint64_t sectionAddress,
                                            std::uint64_t vmBase) {
    state->frame_section = {true, sectionAddress, vmBase};
}
template <class I>
void dwarf_ptr_state_set_text_base(DwarfPtrState* state, std::uint64_t base) {
    state->text = {true, base};
}
template <class I>
void dwarf_ptr_state_set_data_base(DwarfPtrState* state, std::uint64_t base) {
    state->data = {true, base};
}
template <class I>
void dwarf_ptr_state_set_function_base(DwarfPtrState* state, std::uint64_t base) {
    state->function = {true, base};
}
template <class I>
Status dwarf_read_pointer_32(const DwarfPtrState* state, const AsyncMobject* mobj,
                             std::uint64_t address, std::uint64_t offset, std::uint8_t encoding,
                             std::uint64_t* value, std::uint64_t* size) {
    return readPointer<I, std::uint32_t>(state, mobj, address, offset, encoding, value, size);
}
template <class I>
Status dwarf_read_pointer_64(const DwarfPtrState* state, const AsyncMobject* mobj,
                             std::uint64_t address, std::uint64_t offset, std::uint8_t encoding,
                             std::uint64_t* value, std::uint64_t* size) {
    return readPointer<I, std::uint64_t>(state, mobj, address, offset, encoding, value, size);
}

// Chains every entry into the free list and leaves level 0 empty with an undefined CFA. From then
// on each entry is on the free list or on exactly one bucket chain of one level.
template <class I>
void dwarf_cfa_state_init(DwarfCfaState* state) {
    for (std::uint32_t i = 0; i < kCfaEntries; ++i) {
        state->entries[i].next = i + 1 < kCfaEntries ? static_cast<std::uint8_t>(i + 1) : kCfaNone;
    }
    state->free_list = 0;
    state->level = 0;
    DwarfCfaState::Level& level = state->levels[0];
    level.cfa = {kCfaUndefined, 0, 0};
    level.count = 0;
    memset<I>(level.buckets, kCfaNone, sizeof level.buckets);
}

// Updates the rule already present for regnum on the current level, or takes an entry from the
// free list and appends it to the bucket's chain. It returns false, leaving the state unchanged,
// once the pool is exhausted. The pool is shared by all levels.
template <class I>
bool dwarf_cfa_state_set_rule(DwarfCfaState* state, std::uint32_t regnum, std::uint32_t type,
                              std::uint64_t value) {
    DwarfCfaState::Level& level = state->levels[state->level];
    std::uint8_t* link = &level.buckets[regnum % kCfaBuckets];
    while (*link != kCfaNone) {
        DwarfCfaState::Entry& e = state->entries[*link];
        if (e.regnum == regnum) {
            e.type = type;
            e.value = value;
            return true;
        }
        link = &e.next;
    }
    std::uint8_t index = state->free_list;
    if (index == kCfaNone) return false;
    state->free_list = state->entries[index].next;
    // link points at the chain's last next field, so the new entry goes at the end.
    state->entries[index] = {value, regnum, type, kCfaNone};
    *link = index;
    level.count++;
    return true;
}

template <class I>
bool dwarf_cfa_state_get_rule(const DwarfCfaState* state, std::uint32_t regnum, std::uint32_t* type,
                              std::uint64_t* value) {
    const DwarfCfaState::Level& level = state->levels[state->level];
    // Looks only at the current level.
    for (std::uint8_t i = level.buckets[regnum % kCfaBuckets]; i != kCfaNone;
         i = state->entries[i].next) {
        if (state->entries[i].regnum == regnum) {
            *type = state->entries[i].type;
            *value = state->entries[i].value;
            return true;
        }
    }
    return false;
}

// Unlinks regnum's entry and returns it to the free list; a register without a rule is left alone.
template <class I>
void dwarf_cfa_state_remove_rule(DwarfCfaState* state, std::uint32_t regnum) {
    DwarfCfaState::Level& level = state->levels[state->level];
    std::uint8_t* link = &level.buckets[regnum % kCfaBuckets];
    while (*link != kCfaNone) {
        std::uint8_t index = *link;
        DwarfCfaState::Entry& e = state->entries[index];
        if (e.regnum == regnum) {
            *link = e.next;
            e.next = state->free_list;
            state->free_list = index;
            level.count--;
            return;
        }
        link = &e.next;
    }
}

template <class I>
std::uint32_t dwarf_cfa_state_rule_count(const DwarfCfaState* state) {
    return state->levels[state->level].count;
}

template <class I>
void dwarf_cfa_state_set_cfa_register(DwarfCfaState* state, std::uint32_t regnum,
                                      std::uint64_t offset, bool isSigned) {
    // Replaces the CFA rule of the current level only.
    state->levels[state->level].cfa = {isSigned ? kCfaRegisterSigned : kCfaRegisterUnsigned, regnum,
                                       offset};
}

template <class I>
void dwarf_cfa_state_set_cfa_expression(DwarfCfaState* state, std::uint64_t address,
                                        std::uint64_t length) {
    state->levels[state->level].cfa = {kCfaExpression, address, length};
}

template <class I>
void dwarf_cfa_state_get_cfa_rule(const DwarfCfaState* state, std::uint32_t* type,
                                  std::uint64_t* regOrAddress, std::uint64_t* offsetOrLength) {
    const auto& cfa = state->levels[state->level].cfa;
    *type = cfa.type;
    *regOrAddress = cfa.reg_or_address;
    *offsetOrLength = cfa.offset_or_length;
}

// Starts a new level with the CFA and fresh copies of every rule in effect, so later changes leave
// the saved level intact. Copies use entries from the shared pool: 10 rules pushed take 10 more
// entries. It fails with no level left, or when the pool cannot hold the copies, after undoing the
// partial copy with a pop.
template <class I>
bool dwarf_cfa_state_push(DwarfCfaState* state) {
    if (state->level + 1u >= kCfaLevels) return false;
    std::uint8_t from = state->level;
    state->level++;
    DwarfCfaState::Level& level = state->levels[state->level];
    level.cfa = state->levels[from].cfa;
    level.count = 0;
    memset<I>(level.buckets, kCfaNone, sizeof level.buckets);
    // The new level starts as a copy of the rules in effect.
    for (std::uint32_t b = 0; b < kCfaBuckets; ++b) {
        for (std::uint8_t i = state->levels[from].buckets[b]; i != kCfaNone;
             i = state->entries[i].next) {
            const DwarfCfaState::Entry e = state->entries[i];
            // set_rule touches only free entries and the new level's chains, so walking the old
            // level's chains stays valid.
            if (!dwarf_cfa_state_set_rule<I>(state, e.regnum, e.type, e.value)) {
                dwarf_cfa_state_pop<I>(state);
                return false;
            }
        }
    }
    return true;
}

template <class I>
bool dwarf_cfa_state_pop(DwarfCfaState* state) {
    // Level 0 holds the base rules and cannot be popped.
    if (state->level == 0) return false;
    // The popped level's rules go back to the pool, so that many remember/restore pairs in
    // one function do not use it up.
    DwarfCfaState::Level& level = state->levels[state->level];
    for (std::uint32_t b = 0; b < kCfaBuckets; ++b) {
        std::uint8_t i = level.buckets[b];
        while (i != kCfaNone) {
            std::uint8_t next = state->entries[i].next;
            state->entries[i].next = state->free_list;
            state->free_list = i;
            i = next;
        }
        level.buckets[b] = kCfaNone;
    }
    level.count = 0;
    state->level--;
    return true;
}

template <class I>
void dwarf_cfa_state_iterator_init(DwarfCfaStateIterator* it, const DwarfCfaState* state) {
    // The iterator walks whichever level is current when next is called; rules must not change
    // during a walk, which is why evalProgram snapshots before running.
    it->state = state;
    it->bucket = 0;
    it->entry = kCfaNone;
}

template <class I>
bool dwarf_cfa_state_iterator_next(DwarfCfaStateIterator* it, std::uint32_t* regnum,
                                   std::uint32_t* type, std::uint64_t* value) {
    const DwarfCfaState::Level& level = it->state->levels[it->state->level];
    // Moves past the current entry, then on to the next non-empty bucket, until the buckets run
    // out.
    if (it->entry != kCfaNone) it->entry = it->state->entries[it->entry].next;
    while (it->entry == kCfaNone) {
        if (it->bucket >= kCfaBuckets) return false;
        it->entry = level.buckets[it->bucket++];
    }
    const DwarfCfaState::Entry& e = it->state->entries[it->entry];
    *regnum = e.regnum;
    *type = e.type;
    *value = e.value;
    return true;
}

template <class I>
Status dwarf_cfa_program_eval_32(DwarfCfaState* state, const AsyncMobject* mobj, std::uint64_t pc,
                                 std::uint64_t initialLocation, const DwarfCieInfo* cie,
                                 const DwarfPtrState* ptrState, const ByteOrder* order,
                                 std::uint64_t sectionAddress, std::uint64_t offset,
                                 std::uint64_t length) {
    return evalProgram<I, std::uint32_t>(state, mobj, pc, initialLocation, cie, ptrState, order,
                                         sectionAddress, offset, length);
}
template <class I>
Status dwarf_cfa_program_eval_64(DwarfCfaState* state, const AsyncMobject* mobj, std::uint64_t pc,
                                 std::uint64_t initialLocation, const DwarfCieInfo* cie,
                                 const DwarfPtrState* ptrState, const ByteOrder* order,
                                 std::uint64_t sectionAddress, std::uint64_t offset,
                                 std::uint64_t length) {
    return evalProgram<I, std::uint64_t>(state, mobj, pc, initialLocation, cie, ptrState, order,
                                         sectionAddress, offset, length);
}

template <class I>
Status dwarf_cfa_state_apply_32(const DwarfCfaState* state, task_t task, const DwarfCieInfo* cie,
                                const ThreadState* current, const ByteOrder* order,
                                ThreadState* next) {
    return applyRules<I, std::uint32_t>(state, task, cie, current, order, next);
}
template <class I>
Status dwarf_cfa_state_apply_64(const DwarfCfaState* state, task_t task, const DwarfCieInfo* cie,
                                const ThreadState* current, const ByteOrder* order,
                                ThreadState* next) {
    return applyRules<I, std::uint64_t>(state, task, cie, current, order, next);
}

template <class I>
FrameStatus frame_read_dwarf_unwind(task_t task, ImageList<I>* images, const ThreadState* current,
                                    const ThreadState* previous, ThreadState* next) {
    if (!thread_state_has_reg<I>(current, 0)) return kFrameBadFrame;
    if (!images) return kFrameNotSupported;
    std::uint64_t pc = thread_state_get_reg<I>(current, 0);
    std::uint64_t lookup = frame_lookup_pc(current, previous, pc);
    // The image list is marked as being read for the whole lookup, and the mark is cleared on
    // every path below, since none returns early.
    image_list_set_reading<I>(images, true);
    FrameStatus result = kFrameNotSupported;
    Image* image = image_list_find_image<I>(images, lookup);
    if (image) {
        AsyncMobject section;
        bool debugFrame = false;
        // eh_frame is preferred; debug_frame is tried only when eh_frame cannot be mapped.
        bool mapped = image_map_section<I>(image, "__TEXT", "__eh_frame", &section) == kSuccess;
        if (!mapped) {
            debugFrame = true;
            mapped = image_map_section<I>(image, "__DWARF", "__debug_frame", &section) == kSuccess;
        }
        if (!mapped) {
            result = kFrameNoFrames;
        } else {
            // 32-bit images compare against 32-bit addresses.
            if (!image->m64) lookup &= 0xffffffffull;
            FrameReaderRecord reader;
            frame_reader_init<I>(&reader, &section, image->byte_order, image->m64, debugFrame);
            DwarfFdeInfo fde;
            DwarfCieInfo cie;
            DwarfPtrState ptrState;
            dwarf_ptr_state_init<I>(&ptrState, image->byte_order);
            DwarfCfaState state;
            dwarf_cfa_state_init<I>(&state);
            std::uint64_t base = sectionStart(&section);
            // The binary-search table is used only for eh_frame and only when the image knows a
            // header address; otherwise the section is scanned from its start.
            Status st = image->eh_frame_hdr && !debugFrame
                            ? frame_reader_find_indexed_entry<I>(&reader, task, image->eh_frame_hdr,
                                                                 lookup, &fde)
                            : frame_reader_find_entry<I>(&reader, 0, lookup, &fde);
            if (st == kSuccess) {
                st = image->m64 ? dwarf_cie_parse_64<I>(&cie, &section, image->byte_order,
                                                        &ptrState, base + fde.cie_offset)
                                : dwarf_cie_parse_32<I>(&cie, &section, image->byte_order,
                                                        &ptrState, base + fde.cie_offset);
            }
            auto eval = image->m64 ? dwarf_cfa_program_eval_64<I> : dwarf_cfa_program_eval_32<I>;
            if (st == kSuccess) {
                // The CIE's initial instructions run before the FDE's, into the same state and
                // with the same stop at lookup. The order matters, because the FDE's restore
                // operations return registers to the rules the CIE run left.
                st =
                    eval(&state, &section, lookup, fde.pc_start, &cie, &ptrState, image->byte_order,
                         base, cie.initial_instructions_offset, cie.initial_instructions_length);
            }
            if (st == kSuccess) {
                st =
                    eval(&state, &section, lookup, fde.pc_start, &cie, &ptrState, image->byte_order,
                         base, fde.instructions_offset, fde.instructions_length);
            }
            if (st != kSuccess) {
                result = kFrameNotSupported;
            } else {
                // The variant follows the thread's register width, not the image's.
                auto apply = thread_state_greg_size<I>(current) == 8 ? dwarf_cfa_state_apply_64<I>
                                                                     : dwarf_cfa_state_apply_32<I>;
                if (apply(&state, task, &cie, current, image->byte_order, next) == kSuccess) {
                    // The CIE's 'S' augmentation marks the caller's frame as interrupted.
                    next->interrupted = cie.signal_frame;
                    result = kFrameSuccess;
                } else {
                    result = kFrameNoFrames;
                }
            }
            async_mobject_free<I>(&section);
        }
    }
    image_list_set_reading<I>(images, false);
    return result;
}

#undef CECRASH_TRY

// Explicitly instantiates every exported template for one I, so their definitions can stay in this
// file.
#define CECRASH_INSTANTIATE_DWARF_FRAME_READER(I)                                                  \
    template FrameStatus frame_read_dwarf_unwind<I>(task_t, ImageList<I>*, const ThreadState*,     \
                                                    const ThreadState*, ThreadState*);             \
    template Status frame_reader_init<I>(FrameReaderRecord*, const AsyncMobject*,                  \
                                         const ByteOrder*, bool, bool);                            \
    template Status frame_reader_find_entry<I>(const FrameReaderRecord*, std::uint64_t,            \
                                               std::uint64_t, DwarfFdeInfo*);                      \
    template Status frame_reader_find_indexed_entry<I>(                                            \
        const FrameReaderRecord*, task_t, std::uint64_t, std::uint64_t, DwarfFdeInfo*);            \
    template Status dwarf_fde_parse_32<I>(DwarfFdeInfo*, const AsyncMobject*, const ByteOrder*,    \
                                          std::uint64_t, bool);                                    \
    template Status dwarf_fde_parse_64<I>(DwarfFdeInfo*, const AsyncMobject*, const ByteOrder*,    \
                                          std::uint64_t, bool);                                    \
    template Status dwarf_cie_parse_32<I>(DwarfCieInfo*, const AsyncMobject*, const ByteOrder*,    \
                                          DwarfPtrState*, std::uint64_t);                          \
    template Status dwarf_cie_parse_64<I>(DwarfCieInfo*, const AsyncMobject*, const ByteOrder*,    \
                                          DwarfPtrState*, std::uint64_t);                          \
    template void dwarf_ptr_state_init<I>(DwarfPtrState*, const ByteOrder*);                       \
    template void dwarf_ptr_state_set_frame_section_base<I>(DwarfPtrState*, std::uint64_t,         \
                                                            std::uint64_t);                        \
    template void dwarf_ptr_state_set_text_base<I>(DwarfPtrState*, std::uint64_t);                 \
    template void dwarf_ptr_state_set_data_base<I>(DwarfPtrState*, std::uint64_t);                 \
    template void dwarf_ptr_state_set_function_base<I>(DwarfPtrState*, std::uint64_t);             \
    template Status dwarf_read_pointer_32<I>(const DwarfPtrState*, const AsyncMobject*,            \
                                             std::uint64_t, std::uint64_t, std::uint8_t,           \
                                             std::uint64_t*, std::uint64_t*);                      \
    template Status dwarf_read_pointer_64<I>(const DwarfPtrState*, const AsyncMobject*,            \
                                             std::uint64_t, std::uint64_t, std::uint8_t,           \
                                             std::uint64_t*, std::uint64_t*);                      \
    template void dwarf_cfa_state_init<I>(DwarfCfaState*);                                         \
    template bool dwarf_cfa_state_set_rule<I>(DwarfCfaState*, std::uint32_t, std::uint32_t,        \
                                              std::uint64_t);                                      \
    template bool dwarf_cfa_state_get_rule<I>(const DwarfCfaState*, std::uint32_t, std::uint32_t*, \
                                              std::uint64_t*);                                     \
    template void dwarf_cfa_state_remove_rule<I>(DwarfCfaState*, std::uint32_t);                   \
    template std::uint32_t dwarf_cfa_state_rule_count<I>(const DwarfCfaState*);                    \
    template void dwarf_cfa_state_set_cfa_register<I>(DwarfCfaState*, std::uint32_t,               \
                                                      std::uint64_t, bool);                        \
    template void dwarf_cfa_state_set_cfa_expression<I>(DwarfCfaState*, std::uint64_t,             \
                                                        std::uint64_t);                            \
    template void dwarf_cfa_state_get_cfa_rule<I>(const DwarfCfaState*, std::uint32_t*,            \
                                                  std::uint64_t*, std::uint64_t*);                 \
    template bool dwarf_cfa_state_push<I>(DwarfCfaState*);                                         \
    template bool dwarf_cfa_state_pop<I>(DwarfCfaState*);                                          \
    template void dwarf_cfa_state_iterator_init<I>(DwarfCfaStateIterator*, const DwarfCfaState*);  \
    template bool dwarf_cfa_state_iterator_next<I>(DwarfCfaStateIterator*, std::uint32_t*,         \
                                                   std::uint32_t*, std::uint64_t*);                \
    template Status dwarf_cfa_program_eval_32<I>(                                                  \
        DwarfCfaState*, const AsyncMobject*, std::uint64_t, std::uint64_t, const DwarfCieInfo*,    \
        const DwarfPtrState*, const ByteOrder*, std::uint64_t, std::uint64_t, std::uint64_t);      \
    template Status dwarf_cfa_program_eval_64<I>(                                                  \
        DwarfCfaState*, const AsyncMobject*, std::uint64_t, std::uint64_t, const DwarfCieInfo*,    \
        const DwarfPtrState*, const ByteOrder*, std::uint64_t, std::uint64_t, std::uint64_t);      \
    template Status dwarf_cfa_state_apply_32<I>(const DwarfCfaState*, task_t, const DwarfCieInfo*, \
                                                const ThreadState*, const ByteOrder*,              \
                                                ThreadState*);                                     \
    template Status dwarf_cfa_state_apply_64<I>(const DwarfCfaState*, task_t, const DwarfCieInfo*, \
                                                const ThreadState*, const ByteOrder*,              \
                                                ThreadState*);

CECRASH_INSTANTIATE_DWARF_FRAME_READER(RPT)

}  // namespace cecrash
