// Loads, stores, R and GIF instructions. Stand-in: until their recompilers exist they
// analyse and emit nothing, so no XGKICK is ever pending and the delayed kick emits nothing.
#include "microvu/microvu_ops.h"

namespace {

void standIn(MicroVuInstance&, int) { }

} // namespace

void mvuEmitLQ(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitSQ(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitILW(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitISW(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitLQI(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitSQI(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitLQD(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitSQD(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitILWR(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitISWR(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitRNEXT(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitRGET(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitRINIT(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitRXOR(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitXTOP(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitXITOP(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitXGKICK(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}

void mvuEmitDelayedXgkick(MicroVuInstance&) { }
