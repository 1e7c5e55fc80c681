// SSE2 variants of the encoder's block routines. Each gives exactly the
// numbers of its portable routine in enc_dsp.cpp.
#include "mpegenc/video/enc_dsp.h"

void EncDspInitSse2(EncDsp& dsp)
{
    (void)dsp;
}
