// The scripted pad: one library for both ports. It presses and releases the keys of the
// script file named by KOVRA_PAD_SCRIPT, one event per line "field key press|release"
// (field: the vsync count at which the event is due, counted by PADupdate(0); key: a host
// key code, decimal or 0x-hex; '#' starts a comment). Events come out of PADkeyEvent, at
// most one per loop turn: the call after one that returned an event returns none. The
// serial ports see a pad in mode 0x73 (analog) with nothing pressed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/plugin_common.h"

PS2E_PAD_EXPORTS(PS2E_DECLARE_PAD_EXPORT)
PLUGIN_IDENTIFY(PS2E_LT_PAD, PS2E_PAD_VERSION, "KOVRA scripted pad", "PAD")
PLUGIN_UNLOAD_JOURNAL("PAD")
PLUGIN_SETUP_EXPORTS(PAD)

namespace {

struct ScriptEvent {
    uint32_t field;
    PluginKeyEvent key;
};

std::vector<ScriptEvent> script;
size_t nextEvent = 0;
uint32_t fieldCount = 0;
bool lastTurnReturned = false;
PluginKeyEvent current;

// The answer to a poll after the address byte: mode 0x73, 0x5A, the two button bytes (all
// released) and the four stick bytes at rest.
const uint8_t kPollAnswer[] = {0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80};
size_t pollPos = 0;

void loadScript()
{
    script.clear();
    nextEvent = 0;
    fieldCount = 0;
    lastTurnReturned = false;
    const std::string path = plugin::envText("KOVRA_PAD_SCRIPT");
    if (path.empty())
        return;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return;
    char line[256];
    while (fgets(line, sizeof line, file)) {
        if (char* hash = strchr(line, '#'))
            *hash = '\0';
        unsigned long field = 0;
        long key = 0;
        char action[16] = {};
        if (sscanf(line, "%lu %li %15s", &field, &key, action) != 3)
            continue;
        uint32_t evt = strcmp(action, "press") == 0 ? kKeyPress : strcmp(action, "release") == 0 ? kKeyRelease : 0;
        if (evt)
            script.push_back({uint32_t(field), {uint32_t(key), evt}});
    }
    fclose(file);
}

int openCount = 0;
int initCount = 0;

} // namespace

int32_t PS2E_CALL PADinit(uint32_t port)
{
    plugin::journal("PADinit %u", port);
    if (initCount++ == 0)
        loadScript();
    return 0;
}

void PS2E_CALL PADshutdown()
{
    plugin::journal("PADshutdown");
    if (initCount > 0)
        --initCount;
}

int32_t PS2E_CALL PADopen(void* dsp)
{
    plugin::journal("PADopen");
    (void)dsp;
    ++openCount;
    return 0;
}

void PS2E_CALL PADclose()
{
    plugin::journal("PADclose");
    if (openCount > 0)
        --openCount;
}

PluginKeyEvent* PS2E_CALL PADkeyEvent()
{
    if (lastTurnReturned) {
        lastTurnReturned = false;
        return nullptr;
    }
    if (nextEvent >= script.size() || script[nextEvent].field > fieldCount)
        return nullptr;
    current = script[nextEvent++].key;
    lastTurnReturned = true;
    plugin::journal("PADkeyEvent %x %u", current.key, current.evt);
    return &current;
}

uint8_t PS2E_CALL PADstartPoll(int32_t)
{
    pollPos = 0;
    return 0xFF;
}

uint8_t PS2E_CALL PADpoll(uint8_t)
{
    return pollPos < sizeof kPollAnswer ? kPollAnswer[pollPos++] : 0xFF;
}

uint32_t PS2E_CALL PADquery()
{
    plugin::journal("PADquery");
    return 3;
}

void PS2E_CALL PADupdate(int32_t port)
{
    if (port == 0)
        ++fieldCount;
}

void PS2E_CALL PADgsDriverInfo(GSdriverInfo* info)
{
    plugin::journal("PADgsDriverInfo %.8s", info->name);
}
