// A recording microVU recompiler for the back-end tests. It defines every entry of the
// microVU unit, so the linker takes it instead of the core library's stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeMicroVu {
    std::vector<std::string> calls;
    bool endProgram = true; // a run clears the unit's running bit
};

extern FakeMicroVu fakeMicroVu;
