#include "iop/plugin_callbacks_pending.h"

#include "iop/disc.h"

void PS2E_CALL cdvdNewDiscCallback()
{
    discForgetType();
    cdvdIdentifyDisc();
}

// Boot file, CRC and patches arrive with the drive controller; the type is asked now.
void cdvdIdentifyDisc()
{
    discGetType();
}
