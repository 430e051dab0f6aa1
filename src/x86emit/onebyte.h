// One-byte instructions.
#pragma once

void emitRET();
void emitRET_legacy();
