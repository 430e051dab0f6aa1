// Libraries only the plugin dialog's tests load, one build per define: PROBE_TWO_KINDS is a GS
// and an SPU2 at once, PROBE_PAD_SECOND a pad for the second port only (PADquery 2),
// PROBE_PAD_NO_QUERY a pad without PADquery, PROBE_NO_VERSION a GS without
// PS2EgetLibVersion2, PROBE_TEST_FAILS a DEV9 whose test export answers 1. The version word
// is 2 in bits 24-31, the kind's interface version in bits 16-23, 1 and 3 below: "1.3.2".
// configure, about and test note their calls in the journal.
#include "common/plugin_common.h"

PS2E_LIB_EXPORTS(PS2E_DECLARE_EXPORT)

#if defined(PROBE_TWO_KINDS)
#define PROBE_KINDS (PS2E_LT_GS | PS2E_LT_SPU2)
#define PROBE_NAME "KOVRA two-kind probe"
PS2E_GS_EXPORTS(PS2E_DECLARE_EXPORT)
PS2E_SPU2_EXPORTS(PS2E_DECLARE_EXPORT)
PLUGIN_SETUP_EXPORTS(GS)
PLUGIN_SETUP_EXPORTS(SPU2)
#elif defined(PROBE_PAD_SECOND) || defined(PROBE_PAD_NO_QUERY)
#define PROBE_KINDS PS2E_LT_PAD
#define PROBE_NAME "KOVRA pad probe"
PS2E_PAD_EXPORTS(PS2E_DECLARE_PAD_EXPORT)
PLUGIN_SETUP_EXPORTS(PAD)
#elif defined(PROBE_NO_VERSION)
#define PROBE_KINDS PS2E_LT_GS
#define PROBE_NAME "KOVRA versionless probe"
#elif defined(PROBE_TEST_FAILS)
#define PROBE_KINDS PS2E_LT_DEV9
#define PROBE_NAME "KOVRA failing DEV9"
PS2E_DEV9_EXPORTS(PS2E_DECLARE_EXPORT)
void PS2E_CALL DEV9configure()
{
    plugin::journal("DEV9configure probe");
}
void PS2E_CALL DEV9about()
{
    plugin::journal("DEV9about probe");
}
int32_t PS2E_CALL DEV9test()
{
    plugin::journal("DEV9test probe");
    return 1;
}
#endif

#if defined(PROBE_PAD_SECOND)
uint32_t PS2E_CALL PADquery()
{
    return 2;
}
#endif

uint32_t PS2E_CALL PS2EgetLibType()
{
    return PROBE_KINDS;
}

const char* PS2E_CALL PS2EgetLibName()
{
    return PROBE_NAME;
}

#ifndef PROBE_NO_VERSION
uint32_t PS2E_CALL PS2EgetLibVersion2(uint32_t kind)
{
    uint32_t api = 0;
    switch (kind) {
    case PS2E_LT_GS: api = PS2E_GS_VERSION; break;
    case PS2E_LT_PAD: api = PS2E_PAD_VERSION; break;
    case PS2E_LT_SPU2: api = PS2E_SPU2_VERSION; break;
    case PS2E_LT_DEV9: api = PS2E_DEV9_VERSION; break;
    default: break;
    }
    return (2u << 24) | (api << 16) | (1u << 8) | 3u;
}
#endif
