// Write protection of EE RAM pages that recompiled code was translated from: the first
// host write to such a page faults, unprotects the page and drops the code compiled from it.
#pragma once

#include <cstdint>

struct mmapPageEntry {
    uint32_t eePage; // EE address (low 12 bits clear) under which the page was last protected
    uint32_t state;  // 0 untracked, 1 protected, 2 manual (written while protected)
};

inline constexpr uint32_t kMmapPageCount = 8192;
extern mmapPageEntry mmapPageTable[kMmapPageCount];

// -1 when the address is not main RAM, 1 for a manual page, else 0.
int mmapPageState(uint32_t address);
void mmapProtectPage(uint32_t address);
void mmapUnprotectPage(uint32_t ramOffset);
void mmapTrackingReset();

// Hands write faults in EE RAM to mmapUnprotectPage (the memory must be allocated).
void mmapFaultFilterInstall();
void mmapFaultFilterRemove();
