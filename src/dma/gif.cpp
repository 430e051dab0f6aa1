#include "dma/gif.h"

// No GIF transfer runs yet.
void gsInterrupt() {}
void gifMFIFOEvent() {}
