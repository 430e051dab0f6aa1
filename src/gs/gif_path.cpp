#include "gs/gif_path.h"

#include <algorithm>
#include <cstring>

#include "ee/hw_page.h"
#include "foundation/console.h"
#include "gs/gs_link.h"

namespace {

constexpr uint32_t kGifAd = 0xE;
constexpr uint8_t kGsSignal = 0x60;
constexpr uint8_t kGsFinish = 0x61;
constexpr uint8_t kGsLabel = 0x62;
// The GIF DMA channel's address and quadword count in the EE hardware page.
constexpr uint32_t kHwGifMadr = 0xA010;
constexpr uint32_t kHwGifQwc = 0xA020;

inline uint32_t word(const uint8_t* q, int n)
{
    uint32_t v;
    std::memcpy(&v, q + 4 * n, 4);
    return v;
}

void masked(uint32_t offset, uint32_t value, uint32_t mask)
{
    uint32_t& r = gsRegCopy32(offset);
    r = (r & ~mask) | (value & mask);
}

// An interrupt event that the CSR latch enables: raised unless IMR masks it, and its CSR bit set.
void gsEvent(uint32_t csrBit, uint32_t imrBit)
{
    if ((gsCsrWritten & csrBit) == 0)
        return;
    if ((gsRegCopy32(kGsImr) & imrBit) == 0)
        gsRaiseIrq();
    gsRegCopy32(kGsCsr) |= csrBit;
}

// A+D writes to SIGNAL, FINISH and LABEL: value in the low word, mask in the high word.
void adEvent(const uint8_t* q)
{
    switch (q[8]) {
    case kGsSignal:
        masked(kGsSiglblid, word(q, 0), word(q, 1));
        gsEvent(kGsCsrSignal, kGsImrSigmsk);
        break;
    case kGsFinish: gsEvent(kGsCsrFinish, kGsImrFinishmsk); break;
    case kGsLabel: masked(kGsSiglblid + 4, word(q, 0), word(q, 1)); break;
    }
}

void startTag(GifPathState& s, const uint8_t* d)
{
    std::memcpy(s.tag, d, 16);
    s.regIndex = 0;
    const uint64_t regs = uint64_t(s.tag[2]) | (uint64_t(s.tag[3]) << 32);
    const uint32_t nreg = s.nreg();
    for (uint32_t i = 0; i < nreg; ++i)
        s.regs[i] = uint8_t((regs >> (4 * i)) & 0xF);
}

// One register done: after the last of a loop the next loop begins. False when NLOOP ran out.
bool nextRegister(GifPathState& s)
{
    if (++s.regIndex != s.nreg())
        return true;
    s.regIndex = 0;
    s.setNloop(s.nloop() - 1);
    return s.nloop() != 0;
}

} // namespace

uint32_t gifPathWalk(GifPathState& s, int path, const uint8_t* data, uint32_t qwc)
{
    uint32_t n = qwc;
    const uint8_t* d = data;
    while (n > 0) {
        if (s.nloop() == 0) {
            startTag(s, d);
            --n;
            d += 16;
            if (path == 2)
                gifPath3State = s.flg() == kGifFlgImage ? 0 : 1;
            if (path == 0) {
                // IMAGE data is one quadword per loop whatever NREG says.
                const uint64_t need = s.flg() == kGifFlgImage ? s.nloop() : uint64_t(s.nreg()) * s.nloop();
                const uint64_t available = s.flg() == kGifFlgReglist ? uint64_t(n) * 2 : n;
                if (need > available) {
                    s.setNloop(0);
                    return qwc - (n + 1);
                }
            }
        } else {
            switch (s.flg()) {
            case kGifFlgPacked:
                do {
                    if (s.regs[s.regIndex & 0xF] == kGifAd && d[8] >= kGsSignal && d[8] <= kGsLabel)
                        adEvent(d);
                    --n;
                    d += 16;
                    if (!nextRegister(s))
                        break;
                } while (n > 0);
                break;
            case kGifFlgReglist: {
                uint32_t m = n * 2;
                do {
                    --m;
                    d += 8;
                    if (!nextRegister(s))
                        break;
                } while (m > 0);
                if (m & 1)
                    d += 8;
                n = m / 2;
                break;
            }
            case kGifFlgImage: {
                const uint32_t k = std::min(s.nloop(), n);
                d += 16 * k;
                s.setNloop(s.nloop() - k);
                n -= k;
                break;
            }
            default: s.setNloop(0); break;
            }
        }
        if (s.nloop() == 0 && s.eop() && path != 1)
            break;
    }
    if (path == 0 && n == 0 && s.nloop() != 0) {
        s.setNloop(0);
        conPrint("path1 hack! ", 0);
    }
    if (path == 2) {
        if (s.nloop() == 0 && s.eop())
            gifPath3State = 2;
        const uint32_t done = qwc - n;
        hwReg(kHwGifMadr) += done * 16;
        hwImageWrite<uint16_t>(kHwGifQwc, uint16_t(hwImageRead<uint16_t>(kHwGifQwc) - done));
    }
    return qwc - n;
}
