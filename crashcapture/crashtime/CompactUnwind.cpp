/*
 * Steps a thread state back one frame using an image's compact unwind section.
 * frame_read_compact_unwind finds the image holding the lookup address and maps its section, then
 * hands the section to a reader that checks the seven-word header. find_entry does a two-level
 * binary search, through the first-level index and then a regular or compressed second-level page,
 * to get the function's offset and its 32-bit encoding. entry_init decodes that encoding per CPU
 * into a frame kind, stack size or offset and a list of saved registers. apply then reads the
 * target task's memory to produce the caller's stack pointer, return address, frame pointer and
 * saved registers. The reader and entry own nothing, so their free functions do nothing; only the
 * mapped section is released.
 */
#include "crashcapture/crashtime/CompactUnwind.h"

namespace cecrash {

namespace {

// Offsets are relative to the section start: the read goes to task_address + offset in the host's
// byte order.
template <class I>
Status read32(const CompactUnwindReader* r, std::uint64_t offset, std::uint32_t* out) {
    return async_mobject_read_uint32<I>(r->mobj, r->byte_order, r->mobj->task_address,
                                        static_cast<std::int64_t>(offset), out);
}

template <class I>
Status read16(const CompactUnwindReader* r, std::uint64_t offset, std::uint16_t* out) {
    return async_mobject_read_uint16<I>(r->mobj, r->byte_order, r->mobj->task_address,
                                        static_cast<std::int64_t>(offset), out);
}

// Whether [offset, offset + length) lies in the section.
bool inside(const AsyncMobject* m, std::uint64_t offset, std::uint64_t length) {
    std::uint64_t end;
    // The add is checked first so that a huge offset cannot wrap around and appear to end inside
    // the section. Example: offset 20 and length 8 end at 28, which fits a 28-byte section.
    return !__builtin_add_overflow(offset, length, &end) && end <= m->length;
}

// x86-64 and x86 register codes 0 to 7 as thread-state indices (x86 has no thread state here;
// its indices follow the same table shape).
constexpr std::uint32_t kX86_64Registers[8] = {kCompactUnwindNoRegister, 4, 13, 14, 15, 16, 1, 5};
constexpr std::uint32_t kX86Registers[8] = {kCompactUnwindNoRegister, 6, 5, 4, 8, 7, 1, 5};

}  // namespace

template <class I>
Status compact_unwind_reader_init(CompactUnwindReader* reader, const AsyncMobject* mobj,
                                  std::uint32_t cpuType) {
    if (cpuType != kCpuTypeX86 && cpuType != kCpuTypeX86_64 && cpuType != kCpuTypeArm64) {
        return kNotSupported;
    }
    reader->mobj = mobj;
    reader->cpu_type = cpuType;
    reader->byte_order = byte_order_native<I>();
    // The header is 7 words of 4 bytes each, 28 bytes, and every word must lie inside the section
    // before any is read.
    if (!inside(mobj, 0, 28)) return kInvalidArgument;
    // Treats the header as seven consecutive 32-bit words starting at version and fills them in
    // order.
    std::uint32_t* fields = &reader->header.version;
    for (std::uint32_t i = 0; i < 7; ++i) {
        if (read32<I>(reader, i * 4, &fields[i]) != kSuccess) return kInvalidArgument;
    }
    if (reader->header.version != 1) return kNotSupported;
    return kSuccess;
}

template <class I>
Status compact_unwind_reader_find_entry(const CompactUnwindReader* reader, std::uint32_t pcOffset,
                                        std::uint32_t* functionOffset, std::uint32_t* encoding) {
    const auto& h = reader->header;
    const AsyncMobject* m = reader->mobj;
    if (!inside(m, h.common_encodings_offset, std::uint64_t{h.common_encodings_count} * 4)) {
        return kInvalidArgument;
    }
    // Each first-level index entry is 12 bytes: function offset at +0, second-level page offset at
    // +4. The last entry is only a bound, so the search below covers index_count - 1 entries.
    if (h.index_count == 0) return kNotFound;
    // The last index entry is the end marker: its function offset ends the covered range.
    if (!inside(m, h.index_offset, std::uint64_t{h.index_count} * 12)) return kInvalidArgument;
    std::uint32_t end;
    if (read32<I>(reader, h.index_offset + std::uint64_t{h.index_count - 1} * 12, &end) !=
        kSuccess) {
        return kInvalidArgument;
    }
    // Addresses at or past the end marker belong to no function.
    if (pcOffset >= end) return kNotFound;
    std::uint32_t low = 0, high = h.index_count - 1;
    // Upper-bound search for the first entry whose function offset exceeds pcOffset; the entry
    // before it covers pcOffset. Example: offsets 0x1000, 0x3000 and end 0x8000 with pcOffset
    // 0x2000 give low 1, so entry 0 is used. With pcOffset 0x800, low stays 0 and the result is
    // kNotFound.
    while (low < high) {
        std::uint32_t mid = low + (high - low) / 2;
        std::uint32_t first;
        read32<I>(reader, h.index_offset + std::uint64_t{mid} * 12, &first);
        if (first <= pcOffset) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == 0) return kNotFound;
    std::uint64_t index = h.index_offset + std::uint64_t{low - 1} * 12;
    std::uint32_t firstLevelOffset, page;
    // The entry's function offset is kept because compressed pages store function offsets relative
    // to it.
    read32<I>(reader, index, &firstLevelOffset);
    read32<I>(reader, index + 4, &page);
    std::uint32_t kind;
    // Every second-level page starts with a 32-bit kind: 2 for regular, 3 for compressed.
    if (read32<I>(reader, page, &kind) != kSuccess) return kInvalidArgument;

    if (kind == 2) {  // regular
        // A regular page holds a 16-bit entries offset (from the page start) at +4 and a count at
        // +6. Each entry is 8 bytes: an absolute function offset, then its encoding.
        std::uint16_t entriesOffset, count;
        if (!inside(m, page, 8) || read16<I>(reader, page + 4, &entriesOffset) != kSuccess ||
            read16<I>(reader, page + 6, &count) != kSuccess) {
            return kInvalidArgument;
        }
        std::uint64_t entries = std::uint64_t{page} + entriesOffset;
        if (!inside(m, entries, std::uint64_t{count} * 8)) return kInvalidArgument;
        std::uint32_t lo = 0, hi = count;
        // The same upper-bound search as the first level, over the page's function offsets.
        while (lo < hi) {
            std::uint32_t mid = lo + (hi - lo) / 2;
            std::uint32_t f;
            read32<I>(reader, entries + std::uint64_t{mid} * 8, &f);
            if (f <= pcOffset) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo == 0) return kNotFound;
        read32<I>(reader, entries + std::uint64_t{lo - 1} * 8, functionOffset);
        read32<I>(reader, entries + std::uint64_t{lo - 1} * 8 + 4, encoding);
        return kSuccess;
    }
    if (kind == 3) {  // compressed
        // A compressed page adds a page-local encodings table, with its 16-bit offset and count at
        // +8 and +10. Each 4-byte entry packs a function offset relative to the first-level entry
        // in its low 24 bits and an encoding index in its top 8 bits.
        std::uint16_t entriesOffset, count, encodingsOffset, encodingsCount;
        if (!inside(m, page, 12) || read16<I>(reader, page + 4, &entriesOffset) != kSuccess ||
            read16<I>(reader, page + 6, &count) != kSuccess ||
            read16<I>(reader, page + 8, &encodingsOffset) != kSuccess ||
            read16<I>(reader, page + 10, &encodingsCount) != kSuccess) {
            return kInvalidArgument;
        }
        std::uint64_t entries = std::uint64_t{page} + entriesOffset;
        if (!inside(m, entries, std::uint64_t{count} * 4)) return kInvalidArgument;
        std::uint32_t lo = 0, hi = count;
        while (lo < hi) {
            std::uint32_t mid = lo + (hi - lo) / 2;
            std::uint32_t e;
            read32<I>(reader, entries + std::uint64_t{mid} * 4, &e);
            // The low 24 bits are rebased on the first-level function offset before the
            // comparison, and the 32-bit cast keeps the sum in the same width as pcOffset.
            if (static_cast<std::uint32_t>((e & 0xffffff) + firstLevelOffset) <= pcOffset) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo == 0) return kNotFound;
        std::uint32_t e;
        read32<I>(reader, entries + std::uint64_t{lo - 1} * 4, &e);
        *functionOffset = (e & 0xffffff) + firstLevelOffset;
        std::uint32_t encodingIndex = e >> 24;
        // Indices below the common count select from the section-wide common encodings table.
        // Higher ones continue into this page's table. Example: with 10 common encodings, index 12
        // reads local entry 2.
        if (encodingIndex < h.common_encodings_count) {
            read32<I>(reader, h.common_encodings_offset + std::uint64_t{encodingIndex} * 4,
                      encoding);
            return kSuccess;
        }
        encodingIndex -= h.common_encodings_count;
        std::uint64_t local = std::uint64_t{page} + encodingsOffset;
        if (!inside(m, local, std::uint64_t{encodingsCount} * 4)) return kInvalidArgument;
        if (encodingIndex >= encodingsCount) return kInvalidArgument;
        read32<I>(reader, local + std::uint64_t{encodingIndex} * 4, encoding);
        return kSuccess;
    }
    return kInvalidArgument;
}

template <class I>
void compact_unwind_reader_free(CompactUnwindReader*) {}

template <class I>
Status compact_unwind_decode_permutation(std::uint32_t permutation, std::uint32_t count,
                                         std::uint32_t* codes) {
    // A permutation describes at most 6 registers, each numbered with a code from 1 to 6. Zero
    // registers needs no decoding and leaves codes untouched.
    if (count >= 7) return kInvalidArgument;
    if (count == 0) return kSuccess;
    std::uint32_t p = permutation;
    std::uint32_t ranks[6] = {};
    // Splits the packed value into mixed-radix digits. Digit i ranges over the codes still unused,
    // so for count 3 the radices are 6, 5 and 4. Count 5 uses the same digits as count 6, and the
    // sixth digit is always 0 because only one code is left by then.
    switch (count) {
        case 1:
            ranks[0] = p;
            break;
        case 2:
            ranks[0] = p / 5;
            ranks[1] = p % 5;
            break;
        case 3:
            ranks[0] = p / 20;
            ranks[1] = (p % 20) / 4;
            ranks[2] = p % 4;
            break;
        case 4:
            ranks[0] = p / 60;
            ranks[1] = (p % 60) / 12;
            ranks[2] = (p % 12) / 3;
            ranks[3] = p % 3;
            break;
        default:
            ranks[0] = p / 120;
            ranks[1] = (p % 120) / 24;
            ranks[2] = (p % 24) / 6;
            ranks[3] = (p % 6) / 2;
            ranks[4] = p % 2;
            ranks[5] = 0;
            break;
    }
    bool used[7] = {};
    // Example: count 3 and permutation 27 give ranks 1, 1 and 3. That picks code 2 from 1..6, then
    // 3 from {1,3,4,5,6}, then 6 from {1,4,5,6}, so codes = 2, 3, 6. A rank beyond the codes left
    // leaves code at 0 and fails.
    for (std::uint32_t i = 0; i < count; ++i) {
        // The (rank + 1)-th smallest unused code.
        std::uint32_t seen = 0;
        std::uint32_t code = 0;
        for (std::uint32_t c = 1; c <= 6; ++c) {
            if (used[c]) continue;
            if (seen++ == ranks[i]) {
                code = c;
                break;
            }
        }
        if (code == 0) return kInvalidArgument;
        used[code] = true;
        codes[i] = code;
    }
    return kSuccess;
}

template <class I>
std::uint32_t compact_unwind_encode_permutation(const std::uint32_t* codes, std::uint32_t count) {
    std::uint32_t r[6] = {};
    // The inverse of decode: each rank is the code minus the number of smaller codes already
    // placed, minus 1. For 2, 3, 6 that gives 1, 1, 3 and 1*20 + 1*4 + 3 = 27. Counts of 0 or
    // above 6 return 0.
    for (std::uint32_t i = 0; i < count && i < 6; ++i) {
        std::uint32_t smaller = 0;
        for (std::uint32_t j = 0; j < i; ++j) smaller += codes[j] < codes[i];
        r[i] = codes[i] - smaller - 1;
    }
    switch (count) {
        case 1:
            return r[0];
        case 2:
            return r[0] * 5 + r[1];
        case 3:
            return r[0] * 20 + r[1] * 4 + r[2];
        case 4:
            return r[0] * 60 + r[1] * 12 + r[2] * 3 + r[3];
        case 5:
        case 6:
            return r[0] * 120 + r[1] * 24 + r[2] * 6 + r[3] * 2 + r[4];
        default:
            return 0;
    }
}

template <class I>
Status compact_unwind_entry_init(CompactUnwindEntry* entry, std::uint32_t cpuType,
                                 std::uint32_t encoding) {
    // Zeroes the entry first, so register_count, stack_adjust and unused slots start at 0 for
    // every mode.
    memset<I>(entry, 0, sizeof *entry);
    entry->cpu_type = cpuType;
    entry->return_address_register = kCompactUnwindNoRegister;
    // Bits 24 to 27 select the mode, and their meaning differs between ARM64 and the two x86 CPU
    // types.
    std::uint32_t mode = encoding & 0x0f000000;
    if (mode == 0) {
        entry->type = kCompactNone;
        return kSuccess;
    }
    if (cpuType == kCpuTypeArm64) {
        switch (mode) {
            case 0x04000000:
                entry->type = kCompactFrame;
                break;
            case 0x02000000:
                entry->type = kCompactFramelessImmediate;
                // Bits 12 to 23 give the frame size in 16-byte units, and the return address is
                // taken from thread-state index 32 instead of memory.
                entry->stack_offset = ((encoding >> 12) & 0xfff) * 16;
                entry->return_address_register = 32;
                break;
            case 0x03000000:
                entry->type = kCompactDwarf;
                // For this mode the low 24 bits are stored unchanged in stack_offset and no
                // registers are decoded.
                entry->stack_offset = encoding & 0xffffff;
                return kSuccess;
            default:
                return kNotSupported;
        }
        static constexpr std::uint32_t kPairs[5][3] = {
            {0x10, 31, 30}, {0x08, 29, 28}, {0x04, 27, 26}, {0x02, 25, 24}, {0x01, 23, 22}};
        // Each of the low five bits adds a register pair to the list, highest bit first. Example:
        // bits 0x10 and 0x01 give 31, 30, 23 and 22, and in frame mode a stack_offset of -32.
        for (const auto& pair : kPairs) {
            if (!(encoding & pair[0])) continue;
            entry->registers[entry->register_count++] = pair[1];
            entry->registers[entry->register_count++] = pair[2];
        }
        if (entry->type == kCompactFrame) {
            // In frame mode the pairs sit directly below the frame pointer, 8 bytes per register.
            entry->stack_offset = -8 * static_cast<std::int64_t>(entry->register_count);
        }
        return kSuccess;
    }
    if (cpuType != kCpuTypeX86_64 && cpuType != kCpuTypeX86) return kNotSupported;
    const std::uint32_t* table = cpuType == kCpuTypeX86_64 ? kX86_64Registers : kX86Registers;
    const std::int64_t w = cpuType == kCpuTypeX86_64 ? 8 : 4;
    switch (mode) {
        case 0x01000000: {
            entry->type = kCompactFrame;
            // Bits 16 to 23 count words below the frame pointer where the saved registers start.
            // Example: 2 on x86-64 gives -16.
            entry->stack_offset = -w * ((encoding >> 16) & 0xff);
            std::uint32_t bits = encoding & 0x7fff;
            // Takes 3-bit register codes from the low 15 bits, lowest first, and stops once the
            // remaining bits are zero. A zero code in the middle is kept as an empty slot, so
            // later slots stay at their addresses. Example: 0x1A decodes as codes 2 and 3, which
            // on x86-64 become indices 13 and 14.
            while (bits != 0 && entry->register_count < kCompactUnwindMaxRegisters) {
                entry->registers[entry->register_count++] = table[bits & 7];
                bits >>= 3;
            }
            return kSuccess;
        }
        case 0x02000000:
        case 0x03000000: {
            if (mode == 0x02000000) {
                entry->type = kCompactFramelessImmediate;
                // Bits 16 to 23 give the stack size in words.
                entry->stack_offset = ((encoding >> 16) & 0xff) * w;
            } else {
                entry->type = kCompactFramelessIndirect;
                // Here bits 16 to 23 are a byte offset into the function where a 32-bit stack size
                // is stored, and bits 13 to 15 add extra words to it.
                entry->stack_offset = (encoding >> 16) & 0xff;
                entry->stack_adjust = static_cast<std::uint32_t>(((encoding >> 13) & 7) * w);
            }
            // Bits 10 to 12 count the saved registers, and the low 10 bits hold their order as a
            // packed permutation.
            std::uint32_t count = (encoding >> 10) & 7;
            std::uint32_t codes[6];
            if (compact_unwind_decode_permutation<I>(encoding & 0x3ff, count, codes) != kSuccess) {
                return kInvalidArgument;
            }
            for (std::uint32_t i = 0; i < count; ++i) entry->registers[i] = table[codes[i]];
            entry->register_count = count;
            return kSuccess;
        }
        case 0x04000000:
            entry->type = kCompactDwarf;
            entry->stack_offset = encoding & 0xffffff;
            return kSuccess;
        default:
            return kNotSupported;
    }
}

template <class I>
void compact_unwind_entry_free(CompactUnwindEntry*) {}

template <class I>
Status compact_unwind_apply(task_t task, std::uint64_t functionStart, const ThreadState* current,
                            const CompactUnwindEntry* entry, ThreadState* next) {
    // next starts as a copy of current with the volatile registers cleared, so registers the entry
    // does not describe keep their callee-saved values. On failure next may already be partly
    // updated.
    thread_state_copy<I>(next, current);
    thread_state_clear_volatile_regs<I>(next);
    const std::uint64_t w = thread_state_greg_size<I>(current);
    std::uint64_t slots = 0;
    // Zeroes the value before reading w bytes, so a 4-byte read leaves the bytes it does not cover
    // at zero.
    auto readWord = [&](std::uint64_t address, std::uint64_t* value) {
        *value = 0;
        return safe_read<I>(task, address, 0, value, w);
    };
    switch (entry->type) {
        case kCompactFramelessImmediate:
        case kCompactFramelessIndirect: {
            if (!thread_state_has_reg<I>(current, 2)) return kNotFound;
            std::uint64_t size = static_cast<std::uint64_t>(entry->stack_offset);
            if (entry->type == kCompactFramelessIndirect) {
                std::uint32_t immediate;
                Status s = safe_read<I>(
                    task, functionStart + static_cast<std::uint64_t>(entry->stack_offset), 0,
                    &immediate, 4);
                if (s != kSuccess) return s;
                // Example: a stored size of 0x40 with stack_adjust 8 gives 0x48.
                size = std::uint64_t{immediate} + entry->stack_adjust;
            }
            // Index 2 holds the stack pointer: the caller's stack pointer is the current one plus
            // the whole frame size.
            std::uint64_t callerSp = thread_state_get_reg<I>(current, 2) + size;
            thread_state_set_reg<I>(next, 2, callerSp);
            if (entry->return_address_register == kCompactUnwindNoRegister) {
                std::uint64_t pc;
                Status s = readWord(callerSp - w, &pc);
                if (s != kSuccess) return s;
                thread_state_set_reg<I>(next, 0, pc);
                // Without a return-address register, the return address sits in the word just
                // below the caller's stack pointer, and the saved registers sit right below it.
                // Example: x86-64 with sp 0x1000, size 0x20 and 2 registers gives callerSp 0x1020,
                // pc read at 0x1018 and slots at 0x1008 and 0x1010.
                slots = callerSp - w - entry->register_count * w;
            } else {
                if (!thread_state_has_reg<I>(current, entry->return_address_register))
                    return kNotFound;
                thread_state_set_reg<I>(
                    next, 0, thread_state_get_reg<I>(current, entry->return_address_register));
                // With a return-address register nothing sits between the caller's stack pointer
                // and the saved registers.
                slots = callerSp - entry->register_count * w;
            }
            break;
        }
        case kCompactFrame: {
            if (!thread_state_has_reg<I>(current, 1)) return kNotFound;
            std::uint64_t fp = thread_state_get_reg<I>(current, 1);
            std::uint64_t callerSp;
            // The saved frame pointer is at fp and the return address at fp + w, so the caller's
            // stack pointer is just above both, at fp + 2w.
            if (__builtin_add_overflow(fp, 2 * w, &callerSp)) return kInvalidArgument;
            std::uint64_t savedFp, pc;
            Status s = readWord(fp, &savedFp);
            if (s == kSuccess) s = readWord(fp + w, &pc);
            if (s != kSuccess) return s;
            thread_state_set_reg<I>(next, 2, callerSp);
            thread_state_set_reg<I>(next, 1, savedFp);
            thread_state_set_reg<I>(next, 0, pc);
            // stack_offset is negative here, so the slots lie below the frame pointer. Example: fp
            // 0x2000 and offset -16 put two 8-byte slots at 0x1ff0 and 0x1ff8.
            slots = fp + static_cast<std::uint64_t>(entry->stack_offset);
            break;
        }
        default:
            return kNotSupported;
    }
    for (std::uint32_t i = 0; i < entry->register_count; ++i) {
        // Empty slots are skipped but still take up space, because the address comes from i and
        // not from a separate count.
        if (entry->registers[i] == kCompactUnwindNoRegister) continue;
        std::uint64_t value;
        Status s = readWord(slots + i * w, &value);
        if (s != kSuccess) return s;
        thread_state_set_reg<I>(next, entry->registers[i], value);
    }
    return kSuccess;
}

template <class I>
FrameStatus frame_read_compact_unwind(task_t task, ImageList<I>* images, const ThreadState* current,
                                      const ThreadState* previous, ThreadState* next) {
    if (!thread_state_has_reg<I>(current, 0)) return kFrameBadFrame;
    if (!images) return kFrameNotSupported;
    std::uint64_t pc = thread_state_get_reg<I>(current, 0);
    // The search uses the address frame_lookup_pc returns for this frame, not necessarily pc
    // itself.
    std::uint64_t lookup = frame_lookup_pc(current, previous, pc);
    // The reading flag is set only after the early returns, and every later path reaches the call
    // that clears it.
    image_list_set_reading<I>(images, true);
    FrameStatus result = kFrameNotSupported;
    Image* image = image_list_find_image<I>(images, lookup);
    AsyncMobject section;
    if (image && image_map_section<I>(image, "__TEXT", "__unwind_info", &section) == kSuccess) {
        CompactUnwindReader reader;
        std::uint32_t functionOffset = 0, encoding = 0;
        CompactUnwindEntry entry;
        std::uint64_t start;
        if (compact_unwind_reader_init<I>(&reader, &section, image->cpu_type) != kSuccess) {
            result = kFrameInvalidArgument;
        } else if (compact_unwind_reader_find_entry<I>(
                       &reader, static_cast<std::uint32_t>(lookup - image->header_address),
                       &functionOffset, &encoding) != kSuccess ||
                   compact_unwind_entry_init<I>(&entry, image->cpu_type, encoding) != kSuccess) {
            // No entry, or an encoding the decoder rejects, both mean this image's unwind info
            // cannot step this frame.
            result = kFrameNotSupported;
        } else if (entry.type == kCompactNone) {
            result = kFrameNoFrames;
        } else if (__builtin_add_overflow(image->header_address, std::uint64_t{functionOffset},
                                          &start)) {
            result = kFrameInvalidArgument;
        } else {
            // Any failure while applying, including an unreadable stack, is reported as
            // kFrameNoFrames.
            result = compact_unwind_apply<I>(task, start, current, &entry, next) == kSuccess
                         ? kFrameSuccess
                         : kFrameNoFrames;
        }
        // The section is freed only on the path where it was mapped.
        async_mobject_free<I>(&section);
    }
    image_list_set_reading<I>(images, false);
    return result;
}

// Emits every compact unwind function for one instance tag, so their bodies can stay in this file.
#define CECRASH_INSTANTIATE_COMPACT_UNWIND(I)                                                      \
    template Status compact_unwind_reader_init<I>(CompactUnwindReader*, const AsyncMobject*,       \
                                                  std::uint32_t);                                  \
    template Status compact_unwind_reader_find_entry<I>(const CompactUnwindReader*, std::uint32_t, \
                                                        std::uint32_t*, std::uint32_t*);           \
    template void compact_unwind_reader_free<I>(CompactUnwindReader*);                             \
    template Status compact_unwind_entry_init<I>(CompactUnwindEntry*, std::uint32_t,               \
                                                 std::uint32_t);                                   \
    template void compact_unwind_entry_free<I>(CompactUnwindEntry*);                               \
    template Status compact_unwind_decode_permutation<I>(std::uint32_t, std::uint32_t,             \
                                                         std::uint32_t*);                          \
    template std::uint32_t compact_unwind_encode_permutation<I>(const std::uint32_t*,              \
                                                                std::uint32_t);                    \
    template Status compact_unwind_apply<I>(task_t, std::uint64_t, const ThreadState*,             \
                                            const CompactUnwindEntry*, ThreadState*);              \
    template FrameStatus frame_read_compact_unwind<I>(task_t, ImageList<I>*, const ThreadState*,   \
                                                      const ThreadState*, ThreadState*);

CECRASH_INSTANTIATE_COMPACT_UNWIND(RPT)

}  // namespace cecrash
