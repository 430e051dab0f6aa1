// PS1 CD-ROM controller. Stand-in until the controller unit arrives.
#pragma once

void cdrReset();
