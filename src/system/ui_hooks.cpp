/*
 * The hook ignores the frame count it is given and returns.
 */
#include "system/ui_hooks.h"

void vsyncFrameHook(uint32_t) {}
