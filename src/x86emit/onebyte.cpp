/*
 * Writes the one-byte near return, 0xC3, at the thread's output position.
 */
#include "x86emit/onebyte.h"

#include "x86emit/output.h"

void emitRET()
{
    emitWrite8(0xC3);
}

void emitRET_legacy()
{
    emitRET();
}
