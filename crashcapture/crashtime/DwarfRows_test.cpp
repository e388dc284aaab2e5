// The call-frame reader's rule table against llvm-dwarfdump's unwind rows for the FDEs (every
// other one) of the C library and the C++ library this test runs with: the FDE found for each row's
// address, and the CFA and register rules the instructions give there.

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crashcapture/Support.h"
#include "crashcapture/crashtime/DwarfFrameReader.h"

namespace cecrash {
namespace {

using I = RPT;

// Names indexed by DWARF x86-64 register number: 0–15 are the general registers in DWARF order and
// 16 is the return-address column, named RIP as the tool names it.
const char* const kRegisterNames[17] = {"RAX", "RDX", "RCX", "RBX", "RSI", "RDI",
                                        "RBP", "RSP", "R8",  "R9",  "R10", "R11",
                                        "R12", "R13", "R14", "R15", "RIP"};

std::string regName(std::uint64_t reg) {
    // Numbers from 17 up become "reg" plus the number, for example 17 gives "reg17".
    return reg < 17 ? kRegisterNames[reg] : "reg" + std::to_string(reg);
}

// "+16", "-8", "" for 0, as the tool writes offsets.
std::string offset(std::int64_t value) {
    // Zero prints nothing, so a rule reads "RSP" rather than "RSP+0".
    if (value == 0) return "";
    // to_string already writes the minus sign, so only positives need "+": 16 gives "+16" and -8
    // gives "-8".
    return (value > 0 ? "+" : "") + std::to_string(value);
}

// One row: the CFA rule and each register's rule, expressions as "expr" / "[expr]".
struct Row {
    std::string cfa;
    // Keyed by register name, so comparison ignores order but needs the same set of registers on
    // both sides.
    std::map<std::string, std::string> registers;
    bool operator==(const Row& o) const { return cfa == o.cfa && registers == o.registers; }
};

// Prints a row for failure messages, for example "CFA=RSP+16 RBX=[CFA-16]", with registers in name
// order.
std::ostream& operator<<(std::ostream& out, const Row& row) {
    out << "CFA=" << row.cfa;
    for (const auto& [name, rule] : row.registers) out << " " << name << "=" << rule;
    return out;
}

std::string normalise(const std::string& rule) {
    // The reader's state gives only the kind of an expression, not its operations. So any DW_OP
    // text becomes "[expr]" when bracketed (a value read from memory) and "expr" otherwise.
    if (rule.find("DW_OP") == std::string::npos) return rule;
    return rule[0] == '[' ? "[expr]" : "expr";
}

// "CFA=RSP+16: RBX=[CFA-16], RIP=[CFA-8]" (expressions may hold ", " but no ": ").
Row parseRow(const std::string& text) {
    Row row;
    std::size_t colon = text.find(": ");
    // The CFA text starts after "CFA=" (4 characters) and runs to ": ", or to the end when the row
    // has no register rules.
    row.cfa = normalise(text.substr(4, colon == std::string::npos ? std::string::npos : colon - 4));
    if (colon == std::string::npos) return row;
    std::string rest = text.substr(colon + 2);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // A ", " separates rules only when the text after it, up to the next '=', is a non-empty run
    // of capitals and digits. In "RBX=[CFA-16], RIP=[CFA-8]" the head "RIP" qualifies. A ", "
    // inside an expression fails, because the head contains '_' or lowercase, or has no '=' at
    // all.
    for (std::size_t at = rest.find(", "); at != std::string::npos; at = rest.find(", ", at + 2)) {
        std::size_t eq = rest.find('=', at + 2);
        std::string head = rest.substr(at + 2, eq == std::string::npos ? 0 : eq - at - 2);
        bool name =
            !head.empty() &&
            head.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string::npos;
        if (!name) continue;
        parts.push_back(rest.substr(start, at - start));
        start = at + 2;
    }
    parts.push_back(rest.substr(start));
    for (const std::string& part : parts) {
        std::size_t eq = part.find('=');
        std::string rule = normalise(part.substr(eq + 1));
        // Rules the tool prints as "undefined" are left out, so they match a register missing from
        // our row.
        if (rule != "undefined") row.registers[part.substr(0, eq)] = rule;
    }
    return row;
}

Row ourRow(const DwarfCfaState& state) {
    Row row;
    std::uint32_t type;
    std::uint64_t reg, off;
    dwarf_cfa_state_get_cfa_rule<I>(&state, &type, &reg, &off);
    if (type == kCfaExpression) {
        row.cfa = "expr";
    } else if (type == kCfaRegisterSigned || type == kCfaRegisterUnsigned) {
        // Register-plus-offset CFAs of both kinds print with the offset taken as signed, so a
        // stored -8 prints as "RSP-8".
        row.cfa = regName(reg) + offset(static_cast<std::int64_t>(off));
    } else {
        row.cfa = "undefined";
    }
    DwarfCfaStateIterator it;
    dwarf_cfa_state_iterator_init<I>(&it, &state);
    std::uint32_t regnum, ruleType;
    std::uint64_t value;
    while (dwarf_cfa_state_iterator_next<I>(&it, &regnum, &ruleType, &value)) {
        // operator[] creates the entry before the switch fills it. The default case writes "?" so
        // an unknown rule kind shows up as a mismatch.
        std::string& rule = row.registers[regName(regnum)];
        auto n = static_cast<std::int64_t>(value);
        switch (ruleType) {
            case kRuleOffset:
                // An offset rule means the value is saved in memory at CFA+n, written in brackets
                // like the tool's "[CFA-16]". A val_offset rule is the address itself.
                rule = "[CFA" + offset(n) + "]";
                break;
            case kRuleValOffset:
                rule = "CFA" + offset(n);
                break;
            case kRuleRegister:
                rule = regName(value);
                break;
            case kRuleExpression:
                rule = "[expr]";
                break;
            case kRuleValExpression:
                rule = "expr";
                break;
            case kRuleSameValue:
                rule = "same";
                break;
            default:
                rule = "?";
        }
    }
    return row;
}

struct Loaded {
    std::string path;
    std::uint64_t header = 0;
};

// The loaded C and C++ libraries: path and header address.
std::vector<Loaded> libraries() {
    std::vector<Loaded> out;
    // The callback returns 0 to go on through every loaded object, keeping only paths that contain
    // "/libc.so" or "/libstdc++.so".
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* context) {
            std::string path = info->dlpi_name ? info->dlpi_name : "";
            if (path.find("/libc.so") == std::string::npos &&
                path.find("/libstdc++.so") == std::string::npos) {
                return 0;
            }
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                // Only the first PT_LOAD counts: its runtime address (load bias plus p_vaddr) is
                // passed to image_init as the header.
                if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                    static_cast<std::vector<Loaded>*>(context)->push_back(
                        {path, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr});
                    break;
                }
            }
            return 0;
        },
        &out);
    return out;
}

std::string dump(const std::string& path) {
    // stderr is discarded, so a missing tool gives output without ".eh_frame contents:", which the
    // test treats as a reason to skip.
    std::string command = "llvm-dwarfdump --eh-frame '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(DwarfRowsTest, RealLibrariesRowsMatchTheTool) {
    install_heap_node_allocator();
    std::vector<Loaded> libs = libraries();
    // Exactly one C library and one C++ library must be found.
    ASSERT_EQ(2u, libs.size());
    // Nothing is unmapped meanwhile: read the libraries through one memo.
    pf::darwin::ReadMemo memo;
    pf::darwin::read_memo_begin(&memo);
    for (const Loaded& lib : libs) {
        SCOPED_TRACE(lib.path);
        std::string text = dump(lib.path);
        if (text.find(".eh_frame contents:") == std::string::npos) {
            // GTEST_SKIP returns from the test, so the memo is ended first.
            pf::darwin::read_memo_end(&memo);
            GTEST_SKIP() << "llvm-dwarfdump is not installed (scripts/setup installs it)";
        }
        Image image;
        ASSERT_EQ(kSuccess, image_init<I>(&image, pf::darwin::mach_task_self(), lib.header,
                                          lib.path.c_str()));
        ASSERT_NE(0u, image.eh_frame_hdr);
        AsyncMobject section;
        ASSERT_EQ(kSuccess, image_map_section<I>(&image, "__TEXT", "__eh_frame", &section));
        FrameReaderRecord reader;
        frame_reader_init<I>(&reader, &section, image.byte_order, true, false);
        // The tool prints file addresses, so each row's runtime pc is slide + address.
        const auto slide = static_cast<std::uint64_t>(image.slide);
        std::istringstream lines(text);
        std::string line;
        std::uint64_t fdeStart = 0, fdeEnd = 0;
        std::size_t rows = 0, fdes = 0, mismatches = 0, restored = 0;
        bool inFde = false;
        // Where the FDE's instructions stand, and where its first restore_state takes effect.
        std::uint64_t location = 0, restoreAt = ~std::uint64_t{0};
        while (std::getline(lines, line)) {
            std::size_t pcAt = line.find(" FDE cie=");
            if (pcAt != std::string::npos) {
                std::size_t eq = line.find("pc=");
                // The start is taken from the eight hex digits after "pc=". The end is read from
                // the text after "...", with parsing stopping at the first non-hex character.
                fdeStart = std::stoull(line.substr(eq + 3, 8), nullptr, 16);
                fdeEnd = std::stoull(line.substr(line.find("...") + 3), nullptr, 16);
                ++fdes;
                // FDEs are counted from 1, so the 2nd, 4th and later even-numbered ones are
                // checked.
                inFde = fdes % 2 == 0;  // every other FDE keeps the test short
                location = fdeStart;
                restoreAt = ~std::uint64_t{0};
                continue;
            }
            // A CIE line ends the current FDE, so the CIE's own rows are not compared.
            if (line.find(" CIE") != std::string::npos) inFde = false;
            if (inFde && line.rfind("  DW_CFA_advance_loc", 0) == 0) {
                // The operand after ": " is read as a decimal byte delta, which moves location
                // forward by that amount.
                location += std::stoull(line.substr(line.find(": ") + 2));
            }
            if (inFde && line.rfind("  DW_CFA_restore_state", 0) == 0 &&
                restoreAt == ~std::uint64_t{0}) {
                // Only the first restore_state in each FDE is kept.
                restoreAt = location;
            }
            // Row lines begin with "  0x"; the hex address runs from index 4 up to ": ".
            if (!inFde || line.rfind("  0x", 0) != 0) continue;
            std::size_t colon = line.find(": ");
            std::uint64_t address = std::stoull(line.substr(4, colon - 4), nullptr, 16);
            Row expected = parseRow(line.substr(colon + 2));
            std::uint64_t pc = slide + address;
            DwarfFdeInfo fde;
            DwarfCieInfo cie;
            DwarfPtrState ptr;
            dwarf_ptr_state_init<I>(&ptr, image.byte_order);
            DwarfCfaState state;
            dwarf_cfa_state_init<I>(&state);
            std::uint64_t base = section.task_address;
            // The lookup goes through the eh_frame_hdr index, and the bounds of the FDE it finds
            // must equal the FDE the tool listed.
            Status s = frame_reader_find_indexed_entry<I>(&reader, image.task, image.eh_frame_hdr,
                                                          pc, &fde);
            if (s == kSuccess) {
                EXPECT_EQ(slide + fdeStart, fde.pc_start) << std::hex << address;
                EXPECT_EQ(slide + fdeEnd, fde.pc_end) << std::hex << address;
                // cie_offset is relative to the section's task address, so base is added to it.
                s = dwarf_cie_parse_64<I>(&cie, &section, image.byte_order, &ptr,
                                          base + fde.cie_offset);
            }
            if (s == kSuccess) {
                // The CIE's initial instructions run first, then the FDE's, both stopping at pc in
                // the same state, so the FDE's rules override the CIE's defaults.
                s = dwarf_cfa_program_eval_64<I>(
                    &state, &section, pc, fde.pc_start, &cie, &ptr, image.byte_order, base,
                    cie.initial_instructions_offset, cie.initial_instructions_length);
            }
            if (s == kSuccess) {
                s = dwarf_cfa_program_eval_64<I>(&state, &section, pc, fde.pc_start, &cie, &ptr,
                                                 image.byte_order, base, fde.instructions_offset,
                                                 fde.instructions_length);
            }
            // Rows are counted even when a step fails; a failed status is counted as a mismatch
            // below.
            ++rows;
            Row ours = ourRow(state);
            // llvm-dwarfdump 14 leaves the CFA rule out of remember_state/restore_state; the
            // CFA in effect when the state was remembered is the right one (the code after an
            // epilogue runs in the whole frame): from there on only the registers compare.
            if (address >= restoreAt) {
                ++restored;
                expected.cfa = ours.cfa;
            }
            if (s != kSuccess || !(ours == expected)) {
                if (++mismatches <= 10) {
                    ADD_FAILURE() << std::hex << "row 0x" << address << " status " << s
                                  << "\n  tool: " << expected << "\n  ours: " << ours;
                }
            }
        }
        EXPECT_EQ(0u, mismatches) << "of " << rows << " rows";
        // Rows that skip the CFA check must stay under a quarter, so most rows still compare the
        // CFA.
        EXPECT_LT(restored, rows / 4);
        // These bounds show the dump was really parsed: more than 1000 FDEs, and with half of them
        // checked, more rows than checked FDEs.
        EXPECT_GT(fdes, 1000u);
        EXPECT_GT(rows, fdes / 2);
        // The section is freed before the image it was mapped from.
        async_mobject_free<I>(&section);
        image_free<I>(&image);
    }
    pf::darwin::read_memo_end(&memo);
}

}  // namespace
}  // namespace cecrash
