// The savestate actions of the File menu, one routine for both builds: load a slot or a file
// and run on from it, save the machine to a slot or a file; each tells the user how it went.
// GUI thread only, between two runs.
#pragma once

#include <cstdint>
#include <string>

// A missing slot file is a warning and nothing more; a load refused as too new a version is
// a warning that leaves everything as it was; any other failure is a box, after which the
// slot form stops the run and the file form resets the machine. A good load runs at once.
void guiLoadStateSlot(int32_t slot);
void guiLoadStateFile(const std::string& path);
// Status line, or a console error line; the load items are refreshed either way.
void guiSaveStateToSlot(int32_t slot);
void guiSaveStateToFile(const std::string& path);
