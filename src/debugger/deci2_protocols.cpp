// Stand-in: the control, ILOADP and NETMP protocols are not answered yet. Their packets are
// logged as unknown protocols, and no reply goes out.
#include "debugger/deci2_protocols.h"

#include <cstdio>

#include "debugger/deci2_dbgp.h"

namespace {

void logUnknown(const uint8_t* request, char* logText)
{
    std::snprintf(logText, 1024, "[DECI2 %c->%c/%04X] Protocol=0x%04X", request[6], request[7],
        deci2Get16(request), deci2Get16(request + 4));
}

} // namespace

void deci2HandleControl(const uint8_t* request, uint8_t*, char* logText)
{
    logUnknown(request, logText);
}

void deci2HandleIloadp(const uint8_t* request, uint8_t*, char* logText)
{
    logUnknown(request, logText);
}

void deci2HandleNetmp(const uint8_t* request, uint8_t*, char* logText)
{
    logUnknown(request, logText);
}
