#include "dma/gif.h"

// Stand-ins until the GIF channel lands: no transfer runs.
void gsInterrupt() {}
void gifMFIFOEvent() {}
void dmaGIFstart() {}
