// The program's main loop: what runs between start-up and shutdown.
#pragma once

// Runs until the user is done; false when the run it started failed (its message shown).
bool guiMainLoop();

// The run the command line asks for (nothing without a file argument or -bootmode); false
// when the run could not start or ended on an error.
bool runFromCommandLine();
// The command line names an ELF file to run (a file argument with no -bootmode or mode 1).
bool commandLineRunsElf();
// The disc source the command line's -bootmode chooses (with the image path for mode 2).
void selectCommandLineDisc();
