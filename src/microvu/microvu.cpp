#include "microvu/microvu.h"

void microVUVsyncAge(int) {}
