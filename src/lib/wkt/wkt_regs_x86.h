// The six general registers that a register call to the host carries (EAX,
// EBX, ECX, EDX, ESI, EDI), moved between a register block (any record with
// those uint32_t fields: cpuRegs, VmwRegs) and the operands of the inline
// assembly that runs the call.
#pragma once

#include <cstdint>

struct X86Regs6 {
    uint32_t a, b, c, d, s, di;
};

template <typename Regs>
inline X86Regs6 x86_regs_load(const Regs *regs) {
    return {regs->eax, regs->ebx, regs->ecx, regs->edx, regs->esi, regs->edi};
}

template <typename Regs>
inline void x86_regs_store(Regs *regs, const X86Regs6 &r) {
    regs->eax = r.a;
    regs->ebx = r.b;
    regs->ecx = r.c;
    regs->edx = r.d;
    regs->esi = r.s;
    regs->edi = r.di;
}
