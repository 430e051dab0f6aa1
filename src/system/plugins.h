// Plugin exports the EE memory map calls: DEV9 and SPU2 registers. Each points at a
// routine of the plugin host; with no plugin bound they read 0 and drop writes.
#pragma once

#include <cstdint>

extern uint8_t (*DEV9read8)(uint32_t address);
extern uint16_t (*DEV9read16)(uint32_t address);
extern uint32_t (*DEV9read32)(uint32_t address);
extern void (*DEV9write8)(uint32_t address, uint8_t value);
extern void (*DEV9write16)(uint32_t address, uint16_t value);
extern void (*DEV9write32)(uint32_t address, uint32_t value);
extern uint16_t (*SPU2read)(uint32_t address);
extern void (*SPU2write)(uint32_t address, uint16_t value);
