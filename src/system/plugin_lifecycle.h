// The plugins' life cycle: init, open with the machine's callbacks, close, shutdown and
// release, in the orders the machine needs. GUI thread only.
#pragma once

int pluginsInitAll();
int pluginsOpen(const char* discName);
void pluginsClose(bool gsToo);
void pluginsClosePadsAndGs();
void pluginsReinitGs();
void pluginsShutdown();
void pluginsRelease();
