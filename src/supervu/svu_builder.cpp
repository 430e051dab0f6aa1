#include "supervu/svu_builder.h"

VuUnitState* svuCurVuState = nullptr;
