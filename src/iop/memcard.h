// Memory card files: one host file per slot holding the card's flash byte for byte, 16,384
// pages of 528 bytes (512 data and 16 spare bytes). Files of two known sizes carry a header
// ahead of the card, which is skipped and never touched.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr uint32_t kMcdPageSize = 528;
inline constexpr uint32_t kMcdPages = 16384;
inline constexpr uint32_t kMcdSize = kMcdPageSize * kMcdPages; // 8,650,752
inline constexpr uint32_t kMcdEraseBlock = 16 * kMcdPageSize;   // 8,448

// Slots 0 and 1; null when the slot has no card.
extern FILE* mcdFiles[2];

FILE* mcdOpenFile(int slot);
void mcdOpenAll();
void mcdCloseFile(int slot);
void mcdCloseAll();
bool mcdIsOpen(int slot);

// Card offsets are 64-bit so that a page number near the top of its range cannot wrap round
// onto the card. Bytes past the card image read as 0xFF and are neither written nor erased.
// Writes and erases give false when the card file refused them (reported once per card).
void mcdRead(int slot, uint8_t* dest, uint64_t offset, uint32_t size);
bool mcdWrite(int slot, const uint8_t* src, uint64_t offset, uint32_t size);
bool mcdErase(int slot, uint64_t offset);

// XOR of the card's 64-bit words; 0 for a slot without a card.
uint64_t mcdChecksum(int slot);
