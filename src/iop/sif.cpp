#include "iop/sif.h"

#include "system/state_archive.h"

// No SIF transfer runs yet, so a completion has nothing to finish.
void sif0EeDmaEnd() {}
void sif1EeDmaEnd() {}

// Stand-ins until the SIF lands: a channel start moves nothing and there is no state.
void dmaSIF0() {}
void dmaSIF1() {}
void dmaSIF2() {}
void sifClearState() {}

// The link keeps no state yet: the channel records (556 and 540 bytes) and the two busy
// words (8 bytes each) travel as zeros.
void freezeSifDma(StateArchive& archive)
{
    archive.freezeSection("SIFdma");
    freezePaddedRecord(archive, nullptr, 0, 556 + 540 + 8 + 8);
}
