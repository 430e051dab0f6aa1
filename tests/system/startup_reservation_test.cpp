// The recompilers' code areas as start-up reserves them: the memories first, then the EE/IOP
// recompilers and each VU's superVU and microVU, in that order. Also run as a process of its
// own (see CMakeLists.txt), where nothing earlier has shaped the address space.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "foundation/cpudetect.h"
#include "settings/settings.h"
#include "supervu/supervu.h"
#include "support/log_capture.h"
#include "system/lifecycle.h"
#include "vu/vumicro.h"

TEST(StartupReservation, SuperVuGetsItsAddressBelowTheBoundBesideEveryOtherArea)
{
    const uint32_t savedOptions = emuSettings.Options;
    const uint8_t savedMask = sysRecFailMask;
    emuSettings.Options |= optEeRec | optVu0Rec | optVu1Rec;
    sysRecFailMask = 0;
    x86DetectCpu();
    ASSERT_TRUE(sysAllocMemory());

    captureLogBegin();
    sysAllocRecompilers();
    const std::string out = captureLogEnd();

    EXPECT_EQ(sysRecFailMask, 0) << out;
    EXPECT_EQ(svuCodeBase, reinterpret_cast<uint8_t*>(uintptr_t(kSvuCodeBase))) << out;
    EXPECT_EQ(out.find("allocating SuperVUAlloc"), std::string::npos) << out;

    vu0RecRelease();
    vu1RecRelease();
    sysFreeRecompilers();
    sysFreeMemory();
    sysRecFailMask = savedMask;
    emuSettings.Options = savedOptions;
}
