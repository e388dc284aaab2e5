/*
 * Implements callee_saved_probe as an x86-64 assembly routine. It pushes rbx and r12 to r15 with
 * matching call-frame directives, stores the stack pointer through the second argument, loads the
 * five patterns and calls the first argument. Afterwards it compares the registers in order,
 * putting each one's thread-state index into eax just before its comparison. The first mismatch
 * therefore leaves that index as the result, and a full match falls through to 0. The saved
 * registers are popped back on both paths before returning.
 */
#include "crashcapture/crashtime/CalleeSavedProbe.h"

// The C-linkage symbol defined by the assembly block; the template only forwards to it.
extern "C" std::uint32_t cecrash_callee_saved_probe_x86_64(void (*function)(),
                                                           std::uint64_t* stackPointer);

// Five pushes after the return address leave the stack 16-byte aligned for the call.
asm(R"(
    .text
    .globl cecrash_callee_saved_probe_x86_64
    .type cecrash_callee_saved_probe_x86_64, @function
    .p2align 4
cecrash_callee_saved_probe_x86_64:
    .cfi_startproc
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    pushq %r12
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r12, 0
    pushq %r13
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r13, 0
    pushq %r14
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r14, 0
    pushq %r15
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r15, 0
    movq %rsp, (%rsi)
    movq %rdi, %rax
    movabsq $0x1234567887654321, %rbx
    movabsq $0x02468aceeca86420, %r12
    movabsq $0x13579bdffdb97531, %r13
    movabsq $0x1122334455667788, %r14
    movabsq $0x0022446688aaccee, %r15
    callq *%rax
    movl $4, %eax
    movabsq $0x1234567887654321, %rcx
    cmpq %rcx, %rbx
    jne 1f
    movl $13, %eax
    movabsq $0x02468aceeca86420, %rcx
    cmpq %rcx, %r12
    jne 1f
    movl $14, %eax
    movabsq $0x13579bdffdb97531, %rcx
    cmpq %rcx, %r13
    jne 1f
    movl $15, %eax
    movabsq $0x1122334455667788, %rcx
    cmpq %rcx, %r14
    jne 1f
    movl $16, %eax
    movabsq $0x0022446688aaccee, %rcx
    cmpq %rcx, %r15
    jne 1f
    xorl %eax, %eax
1:
    popq %r15
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r15
    popq %r14
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r14
    popq %r13
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r13
    popq %r12
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r12
    popq %rbx
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbx
    retq
    .cfi_endproc
    .size cecrash_callee_saved_probe_x86_64, .-cecrash_callee_saved_probe_x86_64
    .section .note.GNU-stack,"",@progbits
    .text
)");

namespace cecrash {

template <class I>
std::uint32_t callee_saved_probe(void (*function)(), std::uint64_t* stackPointer) {
    return cecrash_callee_saved_probe_x86_64(function, stackPointer);
}

// The only instantiation emitted; since the body lives in this file, other instance tags have no
// definition to link against.
template std::uint32_t callee_saved_probe<RPT>(void (*)(), std::uint64_t*);

}  // namespace cecrash
