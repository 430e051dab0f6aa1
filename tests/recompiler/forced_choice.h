// Forced register-file choices for the differential tests of the integer translators: the
// analysis records rewritten before each block compiles so that the translators run with
// only x86 registers, with MMX preferred, or with MMX and XMM mixed, next to the analysis's
// own choice; and a loop over every choice with LUI translated and with LUI folded.
#pragma once

#include <cstdint>
#include <string>

#include "recompiler/cache_translators.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"

namespace forcedchoice {

enum class Force { Analysis, X86Only, MmxPreferred, XmmAllowed };
inline Force forced = Force::Analysis;

inline void forceRecords(EeInstInfo* records, int count)
{
    for (int k = 0; k < count; ++k) {
        EeInstInfo& r = records[k];
        for (int g = 0; g < 34; ++g) {
            uint8_t& b = r.gpr[g];
            if (forced == Force::X86Only)
                b &= uint8_t(~(kInstPrefMmx | kInstPrefXmm));
            else if (forced == Force::MmxPreferred)
                b = uint8_t((b & ~kInstPrefXmm) | kInstPrefMmx);
            else if (forced == Force::XmmAllowed)
                b = uint8_t((b & ~(kInstPrefMmx | kInstPrefXmm)) | (((k + g) & 1) != 0 ? kInstPrefXmm : kInstPrefMmx));
        }
        if (forced == Force::X86Only)
            r.info &= uint8_t(~(kInstInfoMmx | kInstInfoXmm));
        else if (forced == Force::MmxPreferred)
            r.info = uint8_t((r.info & ~kInstInfoXmm) | kInstInfoMmx);
        else if (forced == Force::XmmAllowed)
            r.info |= kInstInfoMmx | kInstInfoXmm;
    }
}

// The choice holds for every block compiled while the scope lives.
class ForceScope {
public:
    explicit ForceScope(Force f)
    {
        forced = f;
        recAnalysisHook = f == Force::Analysis ? nullptr : forceRecords;
    }
    ~ForceScope()
    {
        forced = Force::Analysis;
        recAnalysisHook = nullptr;
    }
};

inline constexpr Force kForces[] = { Force::Analysis, Force::X86Only, Force::MmxPreferred, Force::XmmAllowed };

inline const char* forceName(Force f)
{
    static const char* const names[] = { "analysis", "x86 only", "MMX preferred", "XMM allowed" };
    return names[int(f)];
}

// Every forced choice, with LUI translated and with LUI folded by the test translator.
template <class Fn> void underEveryChoice(Fn fn)
{
    for (const Force f : kForces)
        for (int lui = 0; lui < 2; ++lui) {
            ForceScope force(f);
            if (lui != 0) {
                cachetx::TranslatorScope scope(true);
                fn(std::string(forceName(f)) + ", LUI folded");
            } else {
                fn(std::string(forceName(f)));
            }
        }
}

} // namespace forcedchoice
