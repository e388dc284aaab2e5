#pragma once

// The DWARF call-frame reader: finds the FDE covering a pc in an image's "__eh_frame" (or
// "__debug_frame") section, parses it and its CIE (32- and 64-bit DWARF formats, the eh_frame
// augmentations), runs the CIE's and the FDE's instructions up to the pc into a rule table, and
// applies the rules to a thread state to give the caller's registers. Variants for 32-bit and
// 64-bit targets are chosen by the image. Crash-time safe: fixed-size records on the stack,
// every read range-checked against a memory object or the task's safe reads.

#include <cstdint>

#include "crashcapture/crashtime/AsyncSafe.h"
#include "crashcapture/crashtime/DwarfExpression.h"
#include "crashcapture/crashtime/Image.h"
#include "crashcapture/crashtime/MemoryObject.h"
#include "crashcapture/crashtime/ThreadState.h"

namespace cecrash {

struct FrameReaderRecord {
    const AsyncMobject* mobj;
    const ByteOrder* byte_order;
    bool m64;
    bool debug_frame;
};
template <class I>
using frame_reader = FrameReaderRecord;

// Offsets are relative to the section's start address.
struct DwarfFdeInfo {
    std::uint64_t fde_offset;  // the content, just after the length field
    std::uint64_t fde_length;
    std::uint64_t cie_offset;  // the CIE's length field
    std::uint64_t pc_start;
    std::uint64_t pc_end;
    std::uint64_t instructions_offset;
    std::uint64_t instructions_length;
};
template <class I>
using dwarf_fde_info = DwarfFdeInfo;

struct DwarfCieInfo {
    std::uint64_t content_offset;
    std::uint64_t cie_length;
    std::uint64_t cie_id;
    std::uint8_t version;
    std::uint8_t address_size;  // version 4
    std::uint8_t segment_size;  // version 4
    std::uint64_t code_alignment_factor;
    std::int64_t data_alignment_factor;
    std::uint64_t return_address_register;
    bool has_augmentation;  // 'z'
    struct {
        bool present;
        std::uint8_t encoding;
    } lsda_encoding, pointer_encoding;  // 'L', 'R'
    struct {
        bool present;
        std::uint64_t address;
    } personality;      // 'P'
    bool signal_frame;  // 'S'
    std::uint64_t initial_instructions_offset;
    std::uint64_t initial_instructions_length;
};
template <class I>
using dwarf_cie_info = DwarfCieInfo;

// Bases of the application-relative pointer encodings; none is set by the frame reader.
struct DwarfPtrState {
    const ByteOrder* byte_order;
    struct {
        bool set;
        std::uint64_t address;
        std::uint64_t vm_base;
    } frame_section;
    struct {
        bool set;
        std::uint64_t address;
    } text, data, function;
};
template <class I>
using dwarf_ptr_state = DwarfPtrState;

// Register rule types.
enum DwarfRule : std::uint32_t {
    kRuleOffset = 0,         // saved at CFA + N
    kRuleValOffset = 1,      // value CFA + N
    kRuleRegister = 2,       // in register R
    kRuleExpression = 3,     // saved at the address an expression computes
    kRuleValExpression = 4,  // value an expression computes
    kRuleSameValue = 5,
};
// CFA rule types.
enum DwarfCfaRule : std::uint32_t {
    kCfaUndefined = 0,
    kCfaExpression = 1,
    kCfaRegisterUnsigned = 2,
    kCfaRegisterSigned = 3,
};

inline constexpr std::uint32_t kCfaEntries = 100;
inline constexpr std::uint32_t kCfaLevels = 6;
inline constexpr std::uint32_t kCfaBuckets = 14;
inline constexpr std::uint8_t kCfaNone = 255;

// The rule table: a pool of 100 rules shared by six remember levels, each with its own CFA rule
// and 14 hash buckets (register number modulo 14). Rule values are kept in 64 bits for both
// target widths; the 32-bit apply cuts them.
struct DwarfCfaState {
    struct Entry {
        std::uint64_t value;
        std::uint32_t regnum;
        std::uint32_t type;
        std::uint8_t next;
    } entries[kCfaEntries];
    std::uint8_t free_list;
    std::uint8_t level;
    struct Level {
        struct {
            std::uint32_t type;
            std::uint64_t reg_or_address;
            std::uint64_t offset_or_length;
        } cfa;
        std::uint8_t count;
        std::uint8_t buckets[kCfaBuckets];
    } levels[kCfaLevels];
};
template <class I>
using dwarf_cfa_state = DwarfCfaState;

struct DwarfCfaStateIterator {
    const DwarfCfaState* state;
    std::uint32_t bucket;
    std::uint8_t entry;
};

// The frame reader of the cursor (frame statuses).
template <class I>
FrameStatus frame_read_dwarf_unwind(task_t task, ImageList<I>* images, const ThreadState* current,
                                    const ThreadState* previous, ThreadState* next);

template <class I>
Status frame_reader_init(FrameReaderRecord* reader, const AsyncMobject* mobj,
                         const ByteOrder* order, bool m64, bool debugFrame);
// Walks the entries from startOffset for the FDE covering pc: 0, 5 or 8.
template <class I>
Status frame_reader_find_entry(const FrameReaderRecord* reader, std::uint64_t startOffset,
                               std::uint64_t pc, DwarfFdeInfo* info);
// Looks pc up in an .eh_frame_hdr's sorted table at hdrAddress (the task's) and parses the
// FDE it names: 0, 5, 8, or 4 for a table encoding other than the usual one.
template <class I>
Status frame_reader_find_indexed_entry(const FrameReaderRecord* reader, task_t task,
                                       std::uint64_t hdrAddress, std::uint64_t pc,
                                       DwarfFdeInfo* info);

template <class I>
Status dwarf_fde_parse_32(DwarfFdeInfo* info, const AsyncMobject* mobj, const ByteOrder* order,
                          std::uint64_t entryAddress, bool debugFrame);
template <class I>
Status dwarf_fde_parse_64(DwarfFdeInfo* info, const AsyncMobject* mobj, const ByteOrder* order,
                          std::uint64_t entryAddress, bool debugFrame);
template <class I>
Status dwarf_cie_parse_32(DwarfCieInfo* info, const AsyncMobject* mobj, const ByteOrder* order,
                          DwarfPtrState* ptrState, std::uint64_t entryAddress);
template <class I>
Status dwarf_cie_parse_64(DwarfCieInfo* info, const AsyncMobject* mobj, const ByteOrder* order,
                          DwarfPtrState* ptrState, std::uint64_t entryAddress);

template <class I>
void dwarf_ptr_state_init(DwarfPtrState* state, const ByteOrder* order);
template <class I>
void dwarf_ptr_state_set_frame_section_base(DwarfPtrState* state, std::uint64_t sectionAddress,
                                            std::uint64_t vmBase);
template <class I>
void dwarf_ptr_state_set_text_base(DwarfPtrState* state, std::uint64_t base);
template <class I>
void dwarf_ptr_state_set_data_base(DwarfPtrState* state, std::uint64_t base);
template <class I>
void dwarf_ptr_state_set_function_base(DwarfPtrState* state, std::uint64_t base);
// Reads an encoded pointer at address + offset: 0, 4 (encoding not supported or base not
// set), 5 (outside the object), 8 (omitted) or a task read status (indirect).
template <class I>
Status dwarf_read_pointer_32(const DwarfPtrState* state, const AsyncMobject* mobj,
                             std::uint64_t address, std::uint64_t offset, std::uint8_t encoding,
                             std::uint64_t* value, std::uint64_t* size);
template <class I>
Status dwarf_read_pointer_64(const DwarfPtrState* state, const AsyncMobject* mobj,
                             std::uint64_t address, std::uint64_t offset, std::uint8_t encoding,
                             std::uint64_t* value, std::uint64_t* size);

template <class I>
void dwarf_cfa_state_init(DwarfCfaState* state);
// false when the pool is used up.
template <class I>
bool dwarf_cfa_state_set_rule(DwarfCfaState* state, std::uint32_t regnum, std::uint32_t type,
                              std::uint64_t value);
template <class I>
bool dwarf_cfa_state_get_rule(const DwarfCfaState* state, std::uint32_t regnum, std::uint32_t* type,
                              std::uint64_t* value);
template <class I>
void dwarf_cfa_state_remove_rule(DwarfCfaState* state, std::uint32_t regnum);
template <class I>
std::uint32_t dwarf_cfa_state_rule_count(const DwarfCfaState* state);
template <class I>
void dwarf_cfa_state_set_cfa_register(DwarfCfaState* state, std::uint32_t regnum,
                                      std::uint64_t offset, bool isSigned);
template <class I>
void dwarf_cfa_state_set_cfa_expression(DwarfCfaState* state, std::uint64_t address,
                                        std::uint64_t length);
template <class I>
void dwarf_cfa_state_get_cfa_rule(const DwarfCfaState* state, std::uint32_t* type,
                                  std::uint64_t* regOrAddress, std::uint64_t* offsetOrLength);
// Pushing a level starts it as a copy of the rules in effect; false at level 5 or when the
// pool cannot hold the copy. Popping fails at level 0.
template <class I>
bool dwarf_cfa_state_push(DwarfCfaState* state);
template <class I>
bool dwarf_cfa_state_pop(DwarfCfaState* state);
template <class I>
void dwarf_cfa_state_iterator_init(DwarfCfaStateIterator* it, const DwarfCfaState* state);
template <class I>
bool dwarf_cfa_state_iterator_next(DwarfCfaStateIterator* it, std::uint32_t* regnum,
                                   std::uint32_t* type, std::uint64_t* value);

// Runs instructions up to pc (0: all of them): 0, 3, 4 or 5.
template <class I>
Status dwarf_cfa_program_eval_32(DwarfCfaState* state, const AsyncMobject* mobj, std::uint64_t pc,
                                 std::uint64_t initialLocation, const DwarfCieInfo* cie,
                                 const DwarfPtrState* ptrState, const ByteOrder* order,
                                 std::uint64_t sectionAddress, std::uint64_t offset,
                                 std::uint64_t length);
template <class I>
Status dwarf_cfa_program_eval_64(DwarfCfaState* state, const AsyncMobject* mobj, std::uint64_t pc,
                                 std::uint64_t initialLocation, const DwarfCieInfo* cie,
                                 const DwarfPtrState* ptrState, const ByteOrder* order,
                                 std::uint64_t sectionAddress, std::uint64_t offset,
                                 std::uint64_t length);

template <class I>
Status dwarf_cfa_state_apply_32(const DwarfCfaState* state, task_t task, const DwarfCieInfo* cie,
                                const ThreadState* current, const ByteOrder* order,
                                ThreadState* next);
template <class I>
Status dwarf_cfa_state_apply_64(const DwarfCfaState* state, task_t task, const DwarfCieInfo* cie,
                                const ThreadState* current, const ByteOrder* order,
                                ThreadState* next);

}  // namespace cecrash
