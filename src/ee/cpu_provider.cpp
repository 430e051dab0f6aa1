/*
 * Runs the active EE back end and, on an R5900 exception, prints its message, PC and cycle and
 * returns false; other exceptions pass through.
 */
#include "ee/cpu_provider.h"

#include "ee/exceptions.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/format.h"

bool eeRunGuarded()
{
    try {
        eeActiveCpu->runLoop();
        return true;
    } catch (const R5900Exception::BaseExcept& ex) {
        conPutErr(ex.message.c_str());
        conPutErr(strFromFormat("(EE) PC: 0x%8.8x  \tCycle: 0x%8.8x", ex.cpuState.pc,
                                ex.cpuState.cycle).c_str());
        return false;
    }
}
