/*
 * Points the DEV9 and SPU2 register accesses at do-nothing defaults, so that callers can use the
 * pointers without a null test before a plugin is bound.
 */
#include "system/plugins.h"

namespace {

template <typename T>
T noRead(uint32_t) { return 0; }
template <typename T>
void noWrite(uint32_t, T) {}

} // namespace

uint8_t (*DEV9read8)(uint32_t) = noRead<uint8_t>;
uint16_t (*DEV9read16)(uint32_t) = noRead<uint16_t>;
uint32_t (*DEV9read32)(uint32_t) = noRead<uint32_t>;
void (*DEV9write8)(uint32_t, uint8_t) = noWrite<uint8_t>;
void (*DEV9write16)(uint32_t, uint16_t) = noWrite<uint16_t>;
void (*DEV9write32)(uint32_t, uint32_t) = noWrite<uint32_t>;
uint16_t (*SPU2read)(uint32_t) = noRead<uint16_t>;
void (*SPU2write)(uint32_t, uint16_t) = noWrite<uint16_t>;
