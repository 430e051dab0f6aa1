// EE interpreter throughput: a guest integer kernel (loads, stores, ALU work and branches)
// runs from virtual-TLB-mapped RAM for a fixed number of instructions.
#include <cstdio>

#include "integer_kernel.h"

int main()
{
    const bench::KernelRun run = bench::runEeKernel(20000);
    std::printf("EE interpreter: %.0f guest instructions in %.3f s: %.2f million instructions per second\n",
                run.instructions, run.seconds, run.mips());
    std::printf("(guest cycle counter %u, pc %08x)\n", cpuRegs.cycle, cpuRegs.pc);
    return 0;
}
