// FDIV and EFU instructions and MFP. Stand-in: until their recompilers exist they analyse
// and emit nothing, so no Q or P result is ever pending.
#include "microvu/microvu_ops.h"

namespace {

void standIn(MicroVuInstance&, int) { }

} // namespace

void mvuEmitDIV(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitSQRT(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitRSQRT(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitWAITQ(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitWAITP(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitMFP(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitESADD(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitERSADD(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitELENG(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitERLENG(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitEATANxy(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitEATANxz(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitESUM(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitERCPR(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitESQRT(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitERSQRT(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitESIN(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitEATAN(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
void mvuEmitEEXP(MicroVuInstance& mVU, int pass)
{
    standIn(mVU, pass);
}
