#include "supervu/svu_regaddr.h"

#include "foundation/exceptions.h"

// Stand-in: superVU emits nothing yet, so no instruction has flag cells to address.
uint32_t SuperVUGetRegAddr(int, int)
{
    throw Exception::LogicError("SuperVUGetRegAddr: superVU emission is not built yet");
}
