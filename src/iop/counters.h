// IOP counters. Stand-in until the counter unit arrives: it keeps the next counter event
// that the IOP event test starts from, and has no counters of its own yet.
#pragma once

#include <cstdint>

// The next counter event is due when cycle - iopCounterNextStart reaches iopCounterNextDelta.
extern uint32_t iopCounterNextStart;
extern int32_t iopCounterNextDelta;

void iopCountersInit();
void iopCountersUpdate();
