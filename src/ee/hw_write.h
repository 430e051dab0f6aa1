// Write handlers of the EE hardware register page: plain registers go to the image, the
// others get their side effects here or are passed to their owners.
#pragma once

#include <cstdint>

void hwWrite8(uint32_t address, uint8_t value);
void hwWrite16(uint32_t address, uint16_t value);
void hwTimerPage0Write32(uint32_t address, uint32_t value);
void hwTimerPage1Write32(uint32_t address, uint32_t value);
void hwIpuPageWrite32(uint32_t address, uint32_t value);
void hwIpuPageWrite64(uint32_t address, const uint64_t* src);
void hwGifPageWrite32(uint32_t address, uint32_t value);
void hwGifPageWrite64(uint32_t address, const uint64_t* src);
void hwIpuDmaPageWrite32(uint32_t address, uint32_t value);
void hwCommonWrite32(uint32_t address, uint32_t value);
void hwIntcPageWrite32(uint32_t address, uint32_t value);
void hwWrite64(uint32_t address, const uint64_t* src);
void hwCommonWrite128(uint32_t address, const uint64_t* src);

// The line the character output port (byte writes to 0x1000F180) is collecting.
struct EeTtyBuffer {
    char text[1024];
    uint32_t length;
};
extern EeTtyBuffer eeTtyBuffer;
void eeTtyWrite(uint8_t c);
