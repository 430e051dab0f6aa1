// DECI2 control (0x0001), ILOADP (0x0150) and NETMP (0x0400).
#pragma once

#include <cstdint>

// Each writes its log line into logText (1024 bytes).
void deci2HandleControl(const uint8_t* request, uint8_t* reply, char* logText);
void deci2HandleIloadp(const uint8_t* request, uint8_t* reply, char* logText);
void deci2HandleNetmp(const uint8_t* request, uint8_t* reply, char* logText);
