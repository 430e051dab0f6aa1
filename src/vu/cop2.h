// VU0 macro mode as the EE reaches it: COP2 instruction words go through cop2Table,
// indexed by bits 21-25 of the word.
#pragma once

using Cop2Routine = void (*)();

extern const Cop2Routine cop2Table[32];

void cop2Unknown();
