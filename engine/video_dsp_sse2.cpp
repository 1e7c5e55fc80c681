// SSE2 variants of the video decoder's block routines (filled in below).
#include "engine/video_dsp.h"

void VideoDspInitSse2(VideoDsp& dsp) {}
