/*
 * Swaps the thread's MXCSR for the VU one and restores it.
 */
#include "vu/vuflags.h"

#include <xmmintrin.h>

VuFloatScope::VuFloatScope() : saved_(_mm_getcsr()) { _mm_setcsr(kVuFloatMxcsr); }

VuFloatScope::~VuFloatScope() { _mm_setcsr(saved_); }
