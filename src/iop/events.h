// IOP side of the machine's scheduling: the globals the EE event check drives the IOP by,
// the IOP event test, the CPU reset and the shutdown of the IOP side.
#pragma once

#include <cstdint>

extern uint8_t iopEventRaised;
extern uint32_t iopNextEventCycle;
extern int32_t iopEeCycleBudget;
extern int32_t iopCyclesCut;
extern uint8_t iopInEventTest;

void iopTestEvents();
void iopCpuReset();
void iopPeripheralsShutdown();
