// AC-3 (ATSC A/52) decoder: the state of the one decoder of the process and
// the stages that work on it. Each stage lives in its own file:
//   ac3_frame.cpp     frame search, sync information, CRCs, bit stream information, driver
//   ac3_block.cpp     audio block side information and exponents
//   ac3_bitalloc.cpp  bit allocation
//   ac3_mantissa.cpp  mantissas, dither, decoupling, rematrixing, block check
//   ac3_imdct.cpp     512-point inverse transform and the two short transforms
//   ac3_downmix.cpp   mix to stereo, surround filter, gain and peak limiter, scaling to 16 bits
// Field names follow the syntax elements of A/52 with a short note each.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/audio/ac3/ac3.h"
#include "engine/audio/ac3/ac3_bits.h"
#include "engine/audio/peak_limiter.h"

constexpr int kAc3MaxFrameBytes = 3840;               // 1920 words: 640 kbit/s at 32 kHz
constexpr int kAc3BlockSamples = 256;                 // samples per channel and audio block
constexpr int kAc3FrameSamples = 6 * 256;             // stereo samples per frame
constexpr int kAc3FrameBytes = kAc3FrameSamples * 4;  // 6144 bytes of s16 stereo
constexpr int kAc3MinFrameBytes = 128;                // 64 words: 32 kbit/s at 48 kHz
constexpr int kAc3LfeChannel = 5;                     // index of the LFE channel in the arrays below
constexpr int kAc3CplChannel = 6;                     // index of the coupling channel in exps/bap
// Peak limiter after the gain (engine/audio/peak_limiter.h), acting only
// where a sample would pass full scale: the level it brings such a passage
// to, -1 dBFS as a fraction of full scale.
constexpr double kAc3LimitCeiling = kPeakLimitCeiling;

// Tables of the inverse transform, built by Ac3Reset. The transform computes
// in single precision (4 values per vector operation): its rounding error,
// below -130 dB of full scale, is far under the 16-bit output's.
struct Ac3TransformTables {
    float window[256];           // A/52 window (Kaiser-Bessel derived, alpha 5)
    float windowRuns[8][64];     // the window in the order the de-interleaving step takes it
    float cos1[128], sin1[128];  // pre/post twiddle of the 512-point transform: -cos/-sin(2pi(8k+1)/4096)
    float cos2[128], sin2[128];  // pre/post twiddle of the 256-point transforms: -cos/-sin(2pi(8(k%64)+1)/2048)
    float stageRe[128];          // FFT twiddles e^(j 2 pi k / size), k < size / 2, for the stages of
    float stageIm[128];          // size 8, 16, 32, 64, 128, one after the other from index size / 2 - 4
    uint8_t bitrev128[128];      // bit reversal of 7-bit indices
    uint8_t bitrev64[64];        // bit reversal of 6-bit indices
};

// Bit stream information of the current frame (A/52 5.4.2), kept as read.
struct Ac3StreamInfo {
    int bsid;            // bit stream identification, 8 for this syntax
    int bsmod;           // bit stream mode (main, commentary, ...)
    int acmod;           // audio coding mode: channel layout 0..7
    int nfchans;         // number of full-bandwidth channels for acmod
    int cmixlev;         // centre mix level code
    int surmixlev;       // surround mix level code
    int dsurmod;         // Dolby Surround mode (2/0 only)
    int lfeon;           // low-frequency effects channel present
    int dialnorm;        // dialogue normalisation
    int compr;           // compression gain word (-1 when absent)
    int langcod;         // language code (-1 when absent)
    int mixlevel;        // mixing level (-1 when absent)
    int roomtyp;         // room type (-1 when absent)
    int dialnorm2;       // second channel of 1+1: dialogue normalisation
    int compr2;          // second channel of 1+1: compression gain word
    int langcod2;        // second channel of 1+1: language code
    int mixlevel2;       // second channel of 1+1: mixing level
    int roomtyp2;        // second channel of 1+1: room type
    int copyrightb;      // copyright bit
    int origbs;          // original bit stream
    int timecod1;        // time code first half (-1 when absent)
    int timecod2;        // time code second half (-1 when absent)
    int addbsil;         // additional bit stream information length - 1 (-1 when absent)
    uint8_t addbsi[64];  // additional bit stream information bytes
};

// Audio block side information (A/52 5.4.3). Values persist from block to
// block where the syntax allows reuse.
struct Ac3AudioBlock {
    int blksw[5];         // block switch: two 256-point transforms
    int dithflag[5];      // dither zero-bit mantissas
    int dynrng;           // dynamic range gain word (read, not applied)
    int dynrng2;          // dynamic range of the second 1+1 channel (read, not applied)
    int cplinu;           // coupling in use
    int chincpl[5];       // channel is coupled
    int phsflginu;        // phase flags in use (2/0)
    int cplbegf;          // coupling begin frequency code
    int cplendf;          // coupling end frequency code
    int ncplsubnd;        // coupling sub-bands
    int ncplbnd;          // coupling bands after merging
    int cplbndstrc[18];   // sub-band merged into the band before it
    int cplbndend[18];    // end sub-band (exclusive) of each coupling band
    int cplcoe[5];        // coupling coordinates sent for the channel in this block
    int mstrcplco[5];     // master coupling coordinate
    double cplco[5][18];  // coupling coordinate of each channel and band
    int phsflg[18];       // phase flag of each band
    int rematstr;         // rematrixing strategy sent
    int rematflg[4];      // rematrixing flag of each band
    int cplexpstr;        // coupling exponent strategy
    int chexpstr[5];      // exponent strategy of each channel
    int lfeexpstr;        // LFE exponent strategy
    int chbwcod[5];       // channel bandwidth code
    int cplabsexp;        // coupling absolute exponent (a reference only)
    int gainrng[5];       // channel gain range (not used)
    int sdcycod;          // slow decay code
    int fdcycod;          // fast decay code
    int sgaincod;         // slow gain code
    int dbpbcod;          // dB per bit code
    int floorcod;         // masking floor code
    int csnroffst;        // coarse SNR offset
    int cplfsnroffst;     // coupling fine SNR offset
    int cplfgaincod;      // coupling fast gain code
    int fsnroffst[5];     // fine SNR offset of each channel
    int fgaincod[5];      // fast gain code of each channel
    int lfefsnroffst;     // LFE fine SNR offset
    int lfefgaincod;      // LFE fast gain code
    int cplfleak;         // coupling fast leak initialisation
    int cplsleak;         // coupling slow leak initialisation
    int cpldeltbae;       // coupling delta bit allocation exists (0 reuse, 1 new, 2 none)
    int deltbae[5];       // channel delta bit allocation exists
    int cpldeltnseg;      // coupling delta segments - 1
    int cpldeltoffst[8];  // coupling delta segment offsets
    int cpldeltlen[8];    // coupling delta segment lengths
    int cpldeltba[8];     // coupling delta segment allocations
    int deltnseg[5];      // channel delta segments - 1
    int deltoffst[5][8];  // channel delta segment offsets
    int deltlen[5][8];    // channel delta segment lengths
    int deltba[5][8];     // channel delta segment allocations
    // Derived values.
    int endmant[5];        // end bin (exclusive) of each full-bandwidth channel
    int cplstrtmant;       // first bin of the coupling channel
    int cplendmant;        // end bin (exclusive) of the coupling channel
    int bitAllocDirty[7];  // bit allocation to recompute: channels 0..4, LFE 5, coupling 6
};

// The decoder of the process (one instance; Ac3Reset returns it to the start).
struct Ac3DecoderState {
    // Frame search.
    uint32_t syncRegister;                 // last two bytes seen, 0xFFFF after a frame was taken
    uint8_t frame[kAc3MaxFrameBytes + 8];  // the frame from its sync word, zero padded
    int frameFill;                         // bytes gathered into frame (0: searching)
    int frameBytes;                        // length of the frame being gathered, 0 until known
    // Sync information (A/52 5.4.1).
    int crc1;        // CRC of the first 5/8 of the frame
    int fscod;       // sampling rate code
    int frmsizecod;  // frame size code
    int frameWords;  // frame size in 16-bit words
    int sampleRate;  // rate of the frames decoded (Hz)
    Ac3StreamInfo bsi;
    Ac3AudioBlock blk;
    Ac3BitReader bits;    // reader over the frame being decoded
    int errorFlag;        // a check of the frame failed
    int framesDropped;    // frames given as silence (CRC or checks failed) since Ac3Reset
    int framesFound;      // frames gathered since Ac3Reset
    int searched;         // bytes the search passed over since the last frame ended (2: its sync word)
    int framesLost;       // places after a frame where it passed over more: a frame with a damaged header
    int bytesAfterFrame;  // bytes taken since the last frame gathered whole (from Ac3Reset before the first)
    // Exponents, allocation pointers, coefficients: channels 0..4, LFE 5, coupling 6.
    uint8_t exps[7][256];
    uint8_t bap[7][256];
    double coeffs[6][256];    // transform coefficients of the block (bit stream order)
    double cplcoeffs[256];    // coupling channel coefficients (before the coordinates)
    double delay[6][256];     // overlap of each channel's transform (reference path)
    double blockPcm[6][256];  // each channel's transform output (reference path)
    double mixDelay[3][256];  // overlap of the transforms of the mixed signals
    double mixPcm[3][256];    // mixed signals of the block: left part, right part, surround
    int mixInTime;            // reference path: transform every channel, then mix
    int ignoreCrc;            // fuzzing only: decode frames whatever their CRCs say
    uint32_t ditherSeed;      // linear congruential generator of the dither
    // Mixing.
    double surroundX1, surroundX2;     // SurroundFilter: the two previous inputs
    double surroundY1, surroundY2;     // SurroundFilter: the two previous outputs
    int16_t blockBuffer[6 * 256 * 2];  // the frame's stereo samples
    double gain;                       // gain factor from the Volume setting
    double limitGain;                  // size of the gain at the last sample mixed: |gain|, or less
                                       // where the peak limiter lowered it
    int dolby;                         // Dolby-compatible downmix of surround channels
    Ac3TransformTables tables;
    std::vector<int16_t> output;  // Ac3OutputBuffer: grows to hold what one call completes
};

Ac3DecoderState& Ac3State();

// Stages (internal; visible for the tests).
int Ac3FindFrame(Ac3DecoderState& s, const uint8_t* data, int count, int* pos, AudioDelayCheck* check, int written);
int Ac3ReadSyncInfo(Ac3DecoderState& s);
uint16_t Ac3FrameCrc(const uint8_t* data, int count);
int Ac3CheckFrameCrc(const uint8_t* frame, int frameBytes);
int Ac3ReadStreamInfo(Ac3DecoderState& s);
int Ac3DecodeFrame(Ac3DecoderState& s);
int Ac3ReadAudioBlock(Ac3DecoderState& s, int block);
void Ac3AllocateBits(Ac3DecoderState& s);
int Ac3ExpandExponents(Ac3BitReader& br, int expstr, int ngrps, int prev, uint8_t* out);
void Ac3ReadMantissas(Ac3DecoderState& s);
void Ac3ApplyRematrix(Ac3DecoderState& s);
int Ac3CheckBlock(Ac3DecoderState& s);
void Ac3BuildTransformTables(Ac3TransformTables& t);
// Inverse transform of one channel: coefficients in, 256 output samples,
// delay updated; blksw selects the two short transforms.
void Ac3InverseTransform(const Ac3TransformTables& t, const double* coeffs, int blksw, double* delay, double* out);
// Windowed time samples of one transform before the overlap (512 values):
// the part of Ac3InverseTransform that the tests compare with the direct formula.
void Ac3TransformWindowed(const Ac3TransformTables& t, const double* coeffs, int blksw, double* x);
// The same transform overlapped straight into out and delay; with add, the
// block's result is added to what an earlier transform of it wrote there.
void Ac3TransformOverlap(const Ac3TransformTables& t, const double* coeffs, int blksw, double* delay, double* out,
                         bool add);
// Weights of the channels (bit stream order, LFE at 5) in the three mixed
// signals: left part, right part and surround; *surround is the surround
// signal's weight after its filter (0: no surround signal).
struct Ac3MixWeights {
    double w[3][6];
    double surround;
};
Ac3MixWeights Ac3MixMatrix(const Ac3DecoderState& s);
// Mixes the block in the frequency domain and transforms the mixed signals
// (one long and one short transform at most per signal), then scales and limits.
void Ac3MixAndTransform(Ac3DecoderState& s, int16_t* out);
// Reference: mixes the channels' time samples of blockPcm, then scales and limits.
void Ac3MixToStereo(Ac3DecoderState& s, int16_t* out);
double Ac3SurroundFilter(Ac3DecoderState& s, double x0);
int Ac3DitherValue(Ac3DecoderState& s);
