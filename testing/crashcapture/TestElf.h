/*
 * makeTestElf assembles the file in one growing buffer. It first reserves space for the ELF header
 * and two program headers, then writes the build-id note, the symbol table, its string table and
 * three section headers. The header and program headers are written last, because the
 * section-header offset and the note size are only known by then.
 */
#pragma once

// Builds small 64-bit ELF files for tests and fuzz seeds: one executable loadable segment
// from address 0, a GNU build-id note, and a .symtab of the given function symbols.

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cecrash::testing {

struct TestSymbol {
    std::string name;
    std::uint64_t value;
    std::uint64_t size;
    unsigned char type = STT_FUNC;
};

inline std::vector<std::uint8_t> makeTestElf(const std::vector<TestSymbol>& symbols,
                                             std::uint64_t textSize,
                                             const std::vector<std::uint8_t>& buildId) {
    std::vector<std::uint8_t> out(64 + 2 * sizeof(Elf64_Phdr), 0);
    // put grows the buffer as needed and overwrites in place, which lets the headers fill their
    // reserved space afterwards.
    auto put = [&](std::size_t at, const void* p, std::size_t n) {
        if (out.size() < at + n) out.resize(at + n);
        std::memcpy(out.data() + at, p, n);
    };
    // Zero-pads to the next multiple of a: size 141 with a of 8 becomes 144.
    auto align = [&](std::size_t a) { out.resize((out.size() + a - 1) / a * a); };

    std::size_t noteAt = out.size();
    // Name size 4 covers "GNU" and its NUL; a 20-byte ID gives a 36-byte note at offset 176, and
    // the symbol table then starts at 216.
    std::uint32_t noteHead[3] = {4, static_cast<std::uint32_t>(buildId.size()), NT_GNU_BUILD_ID};
    put(noteAt, noteHead, sizeof noteHead);
    put(noteAt + 12, "GNU", 4);
    if (!buildId.empty()) put(noteAt + 16, buildId.data(), buildId.size());
    align(4);
    std::size_t noteSize = out.size() - noteAt;

    // Offset 0 holds the empty name used by the null symbol; names "main" and "foo" then sit at
    // offsets 1 and 6.
    std::string strings(1, '\0');
    align(8);
    std::size_t symAt = out.size();
    Elf64_Sym null{};
    put(symAt, &null, sizeof null);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        Elf64_Sym s{};
        s.st_name = static_cast<std::uint32_t>(strings.size());
        strings += symbols[i].name;
        strings += '\0';
        s.st_info = ELF64_ST_INFO(STB_GLOBAL, symbols[i].type);
        // Any section index other than zero marks the symbol as defined.
        s.st_shndx = 1;
        s.st_value = symbols[i].value;
        s.st_size = symbols[i].size;
        put(symAt + (i + 1) * sizeof s, &s, sizeof s);
    }
    std::size_t symSize = (symbols.size() + 1) * sizeof(Elf64_Sym);
    std::size_t strAt = out.size();
    put(strAt, strings.data(), strings.size());
    align(8);
    std::size_t shAt = out.size();
    Elf64_Shdr sh[3]{};
    sh[1].sh_type = SHT_SYMTAB;
    sh[1].sh_offset = symAt;
    sh[1].sh_size = symSize;
    sh[1].sh_entsize = sizeof(Elf64_Sym);
    // The symbol table links to section 2 for its names; e_shstrndx stays 0, so the sections carry
    // no names.
    sh[1].sh_link = 2;
    sh[2].sh_type = SHT_STRTAB;
    sh[2].sh_offset = strAt;
    sh[2].sh_size = strings.size();
    put(shAt, sh, sizeof sh);

    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = 64;
    eh.e_shoff = shAt;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = 2;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = 3;
    put(0, &eh, sizeof eh);
    Elf64_Phdr ph[2]{};
    ph[0].p_type = PT_LOAD;
    ph[0].p_flags = PF_R | PF_X;
    ph[0].p_memsz = ph[0].p_filesz = textSize;
    ph[1].p_type = PT_NOTE;
    ph[1].p_flags = PF_R;
    ph[1].p_offset = ph[1].p_vaddr = noteAt;
    ph[1].p_memsz = ph[1].p_filesz = noteSize;
    put(64, ph, sizeof ph);
    return out;
}

}  // namespace cecrash::testing
