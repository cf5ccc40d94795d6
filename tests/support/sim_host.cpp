// The simulated host: see sim_host.h.
#include "support/sim_host.h"

#include <cstring>

#include "sysinfo/sysinfo.h"

SimHost sim;
SimVmw sim_vmw;

namespace {

// These copies are taken during static initialisation, before a test can swap the pointers, and
// are what the remove functions put back.
void (*const real_hypercall)(cpuRegs *) = wktHypercallFn;
void (*const real_port)(VmwRegs *) = vmw_port_call;
int (*const real_pmc)(uint32_t, uint64_t *) = vmw_rdpmc_call;

uint8_t *guest_memory(uint32_t address) {
    // Registers carry 32 bits, so in a 64-bit process the guest's buffers and strings have to lie
    // in the lowest 4 GiB to be reachable here.
    return reinterpret_cast<uint8_t *>((uintptr_t)address);
}

void note_guest_error(const char *what) {
    // Only the first breach is kept, since later ones may just follow from it. Noting an error
    // does not stop the call.
    if (sim.guest_error.empty()) sim.guest_error = what;
}

// Start or continue: take the request chunk, then answer.
void io_call(cpuRegs *regs, bool start) {
    ++sim.io_calls;
    // Counts calls within one operation and restarts at 1, while io_calls runs on across
    // operations. That is how fail_on_call can hit the same step of every operation.
    sim.op_call_ = start ? 1 : sim.op_call_ + 1;
    uint32_t exch = regs->edx, used = regs->esi, address = regs->edi;
    sim.exch_sizes.push_back(exch);
    sim.send_chunks.push_back(used);
    if (exch == 0 || used > exch) note_guest_error("chunk larger than the exchange buffer");
    if (address == 0) note_guest_error("no exchange buffer");
    if (start) {
        ++sim.starts;
        sim.request.clear();
        sim.reply_offset = 0;
        sim.receiving = false;
        // On a start EBX holds the length of the whole request, which may arrive over several
        // calls; on a continue the same register holds the operation id.
        sim.request_total_ = regs->ebx;
    } else {
        ++sim.continues;
        if ((int32_t)regs->ebx != sim.io_id) note_guest_error("continue with a wrong operation id");
        if (sim.receiving && used != 0)
            note_guest_error("request bytes while collecting the reply");
    }
    uint8_t *buf = guest_memory(address);
    // The chunk is taken before any answer is chosen, so request also holds the bytes sent with a
    // call that is then made to fail.
    if (address != 0 && used != 0) sim.request.insert(sim.request.end(), buf, buf + used);

    cpuRegs out = {0, 0, 0, 0, 0, 0};
    if (start) out.ebx = (uint32_t)sim.io_id;
    // A planned failure comes before both normal answers. Otherwise the host asks for more until
    // the request is complete, and only then starts handing out the reply.
    if (sim.fail_result < 0 && sim.fail_on_call == sim.op_call_) {
        out.edi = (uint32_t)sim.fail_result;
    } else if (sim.request.size() < sim.request_total_) {
        out.edi = WKT_IO_RESULT_SEND_MORE;
    } else {
        sim.receiving = true;
        uint32_t total = (uint32_t)sim.reply.size();
        // With a 28-byte reply, recv_chunk 10 and a larger exchange buffer, three answers carry
        // 10, 10 and 8 bytes; the first two say RECV_MORE and the third DONE. ESI gives the full
        // 28 each time.
        uint32_t chunk = total - sim.reply_offset;
        uint32_t limit = sim.recv_chunk != 0 && sim.recv_chunk < exch ? sim.recv_chunk : exch;
        if (chunk > limit) chunk = limit;
        if (address != 0 && chunk != 0) memcpy(buf, sim.reply.data() + sim.reply_offset, chunk);
        sim.reply_offset += chunk;
        sim.recv_chunks.push_back(chunk);
        out.edx = chunk;
        out.esi = total;
        out.edi = sim.reply_offset < total ? WKT_IO_RESULT_RECV_MORE : WKT_IO_RESULT_DONE;
    }
    // Runs after the host's own state has moved on, so a test changes what the guest sees in the
    // registers but not the recorded chunks or the reply offset.
    if (sim.tamper) sim.tamper(sim.op_call_, &out);
    regs->ebx = out.ebx;
    regs->edx = out.edx;
    regs->esi = out.esi;
    regs->edi = out.edi;
}

void vmw_port_sim(VmwRegs *regs) {
    // A call that does not match leaves all registers as they came, which is how the guest sees
    // that nobody answered.
    if (!sim_vmw.present || regs->eax != VMW_MAGIC || regs->edx != VMW_PORT) return;
    if (regs->ecx == VMW_CMD_GET_VERSION) {
        ++sim_vmw.version_calls;
        regs->ebx = VMW_MAGIC;
        regs->eax = 6;
    } else if (regs->ecx == VMW_CMD_GET_TIME) {
        ++sim_vmw.time_calls;
        regs->eax = sim_vmw.sec;
        regs->ebx = sim_vmw.usec;
    }
}

// Raises the same fault the real instruction raises without pseudo counters.
int vmw_pmc_sim(uint32_t index, uint64_t *value) {
    ++sim_vmw.pmc_calls;
    sim_vmw.last_pmc_index = index;
    if (!sim_vmw.pmc_works)
        return real_pmc(0x7fffffffu, value);  // an index no processor has: faults
    *value = sim_vmw.pmc_value;
    return 0;
}

}  // namespace

void sim_hypercall(cpuRegs *regs) {
    // An absent host touches no register and counts nothing.
    if (!sim.present) return;
    switch (regs->eax) {
    case WKT_CALL_PROBE:
        ++sim.probes;
        // A correct probe repeats the call number in EBX and has zero in the other four registers.
        // A wrong one is noted but still answered.
        if (regs->ebx != WKT_CALL_PROBE || regs->ecx || regs->edx || regs->esi || regs->edi)
            note_guest_error("probe registers");
        regs->eax = sim.ack;
        regs->ebx = sim.version;
        regs->ecx = sim.max_exch;
        regs->edx = sim.probe_edx;
        regs->esi = 0;
        regs->edi = 0;
        break;
    case WKT_CALL_IO_START:
        io_call(regs, true);
        break;
    case WKT_CALL_IO_CONTINUE:
        io_call(regs, false);
        break;
    case WKT_CALL_IO_CANCEL:
        ++sim.cancels;
        if ((int32_t)regs->ebx != sim.io_id) note_guest_error("cancel with a wrong operation id");
        regs->edi = 0;
        break;
    case WKT_CALL_COMMAND:
        if (regs->ebx == 7 && regs->edx == 10) {
            const char *text = reinterpret_cast<const char *>((uintptr_t)regs->esi);
            // Reads at most 256 bytes, so a note without a terminator cannot make the copy run on.
            sim.notes.emplace_back(text, strnlen(text, 256));
        } else if (regs->ebx == 25 && regs->edx == 2) {
            ++sim.counter_reads;
            if (sim.counter_answers) {
                // The 64-bit counter is split with its low half in EAX: 0x100000002 comes back as
                // EAX 2 and EDX 1. With counter_answers false the read is counted but the
                // registers stay unchanged.
                regs->eax = (uint32_t)sim.counter;
                regs->edx = (uint32_t)(sim.counter >> 32);
            }
        }
        break;
    default:
        break;
    }
}

void sim_install(void) {
    // Replaces every setting and record, including reply and tamper, so a test has to configure
    // sim after this call, not before.
    sim = SimHost();
    wktHypercallFn = sim_hypercall;
}

void sim_remove(void) {
    wktHypercallFn = real_hypercall;
}

void sim_set_time_reply(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        int32_t second, int32_t millisecond) {
    int32_t words[7] = {year, month, day, hour, minute, second, millisecond};
    sim.reply.clear();
    // Low byte first: the year 2024 is 0x7E8 and is stored as E8 07 00 00. The unsigned cast keeps
    // the shift well defined for negative values.
    for (int32_t w : words)
        for (int i = 0; i < 4; ++i) sim.reply.push_back((uint8_t)((uint32_t)w >> (8 * i)));
}

void sim_vmw_install(void) {
    sim_vmw = SimVmw();
    vmw_port_call = vmw_port_sim;
    vmw_rdpmc_call = vmw_pmc_sim;
}

void sim_vmw_remove(void) {
    vmw_port_call = real_port;
    vmw_rdpmc_call = real_pmc;
}

void sim_reset_all(void) {
    // Only the function pointers are restored; sim and sim_vmw keep their contents until the next
    // install.
    sim_remove();
    sim_vmw_remove();
    env_kind_reset();
    tt_reset();
}
