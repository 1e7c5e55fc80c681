// Working state of the video encoder: one process-wide instance, shared by
// the stage files of mpegenc/video/. Internal to the encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "mpegenc/video/enc_dsp.h"
#include "mpegenc/video/video_encoder.h"

// Macroblock type bits.
constexpr int kMbIntra = 1;
constexpr int kMbPattern = 2;
constexpr int kMbBackward = 4;
constexpr int kMbForward = 8;
constexpr int kMbQuant = 16;

constexpr int kBlocksPerMacroblock = 6;  // 4:2:0

// Three planes: Y of coded width x coded height, Cb and Cr of half each way.
struct EncFrame {
    uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    // Source anchors only: the sum of the 8x8 luminance block at every
    // position (x, y), x < coded width - 7, y < coded height - 7, row stride
    // the coded width. The full search skips a candidate whose four quadrant
    // sums already differ from the current block's by more than the best SAD.
    uint16_t* blockSums = nullptr;
};

struct MacroblockInfo {
    int mbType = 0;      // kMb* bits
    int motionType = 2;  // frame motion, the only kind used
    int dctType = 0;     // frame DCT, the only kind used
    int mquant = 2;      // quantiser scale 2..62
    int cbp = 0;         // coded block pattern, block 0 in bit 5
    bool skipped = false;
    int MV[2][2][2] = {};  // [vector][0 forward, 1 backward][0 horizontal, 1 vertical], half samples
    double activity = 0;   // spatial activity for the quantiser
    int var = 0;           // block variance (intra) or prediction error
};

// Search ranges (pixels) and f_codes of one picture distance.
struct MotionRange {
    int forwardHorFCode = 1, forwardVertFCode = 1, forwardHorRange = 0, forwardVertRange = 0;
    int backwardHorFCode = 1, backwardVertFCode = 1, backwardHorRange = 0, backwardVertRange = 0;
};

// One slot of the input ring. Its planes come from the same allocator as the
// frame sets: with 4:2:0 input a slot's planes are handed to the source set
// that codes the picture, and the set's old planes take the slot's place.
struct RingSlot {
    uint8_t* plane[3] = {nullptr, nullptr, nullptr};  // coded-size planes, margins filled from the picture's edges
    std::size_t size[3] = {0, 0, 0};                  // bytes of each plane
    int32_t word1 = 0, word2 = 0;
};

// Rate control (TM5-like with a VBV model).
struct RateControlState {
    int32_t r = 0;  // reaction parameter
    double R = 0;   // remaining bits of the group
    int32_t Xi = 0, Xp = 0, Xb = 0;
    int32_t d0i = 0, d0p = 0, d0b = 0;
    int32_t Np = 0, Nb = 0;
    double T = 0;      // target of the current picture
    double d = 0;      // virtual buffer of the current picture
    double S = 0;      // bit count at the picture's start; after it, its size
    double coded = 0;  // after the picture: its size without the stuffing
    double activitySum = 0;
    double quantSum = 0;  // mquant of every macroblock of the picture
    int32_t startQuant = 2;
    double averageActivity = 400.0;
    double Tmin = 0, Tmax = 999999999.0;
    // VBV model, 90 kHz ticks.
    double bufferTime = 0;
    double decodingTime = 0;
    double endOfPictureBits = 0;
    int32_t pictureCounter = 0;
    int32_t underflowCountedAt = -1;
    int32_t overflowCountedAt = -1;
    // The hard limit of the picture being coded: the bits it may take after
    // its start so that it reaches the decoder before its decoding time
    // (Tmax), the bits still needed by the macroblocks from k on when their
    // coefficients are dropped (reserve[k], slice headers included), the bit
    // counts at the start of each and after the previous macroblock and the largest
    // macroblock so far.
    double pictureLimit = 0;
    std::vector<int32_t> reserve;
    std::vector<double> mbStartBits;  // bit count when each macroblock began
    double previousMbBits = 0;
    double largestMb = 0;
    int32_t quantFloor = 2;         // the lowest quantiser the rest of the picture may use
    bool dropping = false;          // the macroblocks left are coded without coefficients
    int32_t oversizedPictures = 0;  // pictures that went past the limit all the same
};

struct MpegEncState {
    bool ready = false;
    // Derived sizes.
    int mbWidth = 0, mbHeight = 0, mbCount = 0;
    int codedWidth = 0, codedHeight = 0, chromaWidth = 0, chromaHeight = 0;
    // Frame sets: reconstructed anchors, reconstructed B-picture, their sources, prediction.
    EncFrame newRef, oldRef, aux, newOrg, oldOrg, auxOrg, pred;
    uint8_t intraMatrix[64] = {};
    uint8_t nonIntraMatrix[64] = {};
    int loadIntraMatrix = 0, loadNonIntraMatrix = 0;
    QuantMatrix intraQuant, nonIntraQuant;
    std::vector<MacroblockInfo> mbInfo;
    int16_t* blocks = nullptr;                   // 64 coefficients x 6 x mbCount, aligned
    MotionRange ranges[kEncAnchorDistance + 1];  // per picture distance 1..M
    EncDsp dsp{};
    bool coarseSearch = true;  // coarse-to-fine integer search inside the picture
    // B-pictures are never predicted from, so their reconstruction changes
    // nothing in the stream: it is made only when asked for (tests compare
    // it with what decoders show).
    bool reconstructBPictures = false;
    bool referenceFamily = false;  // double-precision DCT and quantisers
    // Picture state.
    int pictureIndex = 0;   // i, coding order
    int displayNumber = 0;  // f of the picture being coded
    int groupFirst = 0;     // f0
    int prevAnchor = -1;    // display number of the anchor before the latest one
    int lastAnchor = -1;    // display number of the latest anchor
    int pendingB = 0;       // next B display number to code
    int temporalReference = 0;
    int pictureType = kPictureI;
    int fCode[2][2] = {{15, 15}, {15, 15}};  // [forward/backward][horizontal/vertical]
    int horRange[2] = {0, 0}, vertRange[2] = {0, 0};
    int topFieldFirst = 0, repeatFirstField = 0, progressiveFrame = 1;
    int64_t dts = 0, previousDts = 0, pts = 0;  // 27 MHz ticks of the picture being coded
    int64_t nextDts = 0;                        // decoding time of the picture after it
    double unitStartBytes = 0;
    bool headersCounted = false;
    int32_t vbvOverflows = 0, vbvUnderflows = 0;
    // Input ring.
    RingSlot ring[kEncAnchorDistance];
    int ringFill = 0;
    int picturesFed = 0;  // pictures handed since init (the writer's rhythm)
    std::vector<uint8_t> chromaWork[2];
    std::vector<uint16_t> columnSums;  // one per column of the coded width (block sums)
    // Slice coding.
    int dcPredictor[3] = {0, 0, 0};
    int PMV[2][2][2] = {};
    int previousMquant = 2;
    RateControlState rc;
    // Output.
    VideoUnitSink sink = nullptr;
    void* sinkContext = nullptr;
};

// The one encoder state and its bit writer (defined in encoder_init.cpp),
// reached through inline accessors: the stage files call them per block.
extern MpegEncState g_encoderState;
extern BitWriter g_encoderBits;
inline MpegEncState& EncState() { return g_encoderState; }
inline BitWriter& EncBits() { return g_encoderBits; }

// Frame rate of the coded stream as the exact rational of frame_rate_code.
double EncCodedFrameRate(int frameRateCode);
// Ticks (27 MHz) of one display field at 29.97 Hz, used by 3:2 pulldown.
constexpr int64_t kPulldownFieldTicks = 450450;

// ---- frame_input.cpp
int EncRingAlloc();
void EncRingFree();
// Moves ring slot `slot` into dest: the planes change places (4:4:4
// chroma is filtered to 4:2:0 instead); 0 when a work plane cannot be allocated.
int MpegEncReadFrame(EncFrame& dest, int slot);
void EncChromaHalveWidth(const uint8_t* src, uint8_t* dst, int w, int h, int streamKind);
void EncChromaHalveHeight(const uint8_t* src, uint8_t* dst, int w, int h, int progressiveFrame);

// ---- motion_search.cpp
void EncSetSearchRanges();
// Fills frame.blockSums from its luminance plane.
void EncComputeBlockSums(const EncFrame& frame);
int EncFCodeFromRange(int range);
int EncVerticalFCodeFromRange(int range);
// The widest search range (pixels) that vectors of the f_code can reach after half-sample refinement.
int EncRangeOfFCode(int fCode);
void EncMotionEstimate(const EncFrame& cur);
struct SearchResult {
    int sad;
    int x, y;  // best position, half samples, absolute
};
// Searches `org` (with its block sums, or null) whole-sample, then `ref` half-sample.
SearchResult EncFullSearch(const uint8_t* org, const uint16_t* orgSums, const uint8_t* ref, const uint8_t* cur,
                           int stride, int x0, int y0, int horRange, int vertRange, int width, int height);

// ---- prediction.cpp
void EncPredictPicture(const EncFrame& oldRef, const EncFrame& newRef, const EncFrame& pred);

// ---- transform.cpp
void EncTransformMacroblock(int x, int y, const EncFrame& pred, const EncFrame& cur, MacroblockInfo& mb,
                            int16_t* blocks);
void EncInverseTransformMacroblock(int x, int y, const EncFrame& pred, const EncFrame& recon, const MacroblockInfo& mb,
                                   int16_t* blocks);

// ---- transform_ref.cpp: the double-precision family
void EncFdctReference(const int16_t* in, double* out);
void EncIdctReference(int16_t* block);
void EncQuantIntraReference(const double* in, int16_t* out, const uint8_t* matrix, int mquant, int dcPrecision,
                            int limit);
int EncQuantNonIntraReference(const double* in, int16_t* out, const uint8_t* matrix, int mquant, int limit);

// ---- syntax_headers.cpp
void EncWriteSequenceHeader();
void EncWriteSequenceExtension();
void EncWriteSequenceDisplayExtension();
void EncWriteSequenceEnd();
void EncWriteGopHeader(int f0, int closed);
uint32_t EncTimeCode(int f);
void EncWritePictureHeader();
void EncWritePictureCodingExtension();
void EncWriteSvcdScanUserData();

// ---- slice_coder.cpp
int EncCodeSlices(const EncFrame& cur, const EncFrame& recon);

// ---- vlc_tables.cpp
struct VlcCode {
    uint16_t code;
    uint8_t length;
};
void EncWriteAddressIncrement(BitWriter& w, int increment);
void EncWriteMacroblockType(BitWriter& w, int pictureType, int mbType);
void EncWriteCbp(BitWriter& w, int cbp);
void EncWriteMotionVector(BitWriter& w, int delta, int fCode);
// DC difference of an intra block (component 0 luminance); 0 when out of range.
int EncWriteDc(BitWriter& w, int component, int value, int mpeg1);
// One run/level pair (table zero, escape when it has no code); 0 when out of range.
int EncWriteAc(BitWriter& w, int run, int level, int mpeg1);
// The first coefficient of a non-intra block.
int EncWriteFirstAc(BitWriter& w, int run, int level, int mpeg1);
void EncWriteEndOfBlock(BitWriter& w);
// The run/level pairs of the coefficients at the scan positions set in `scan`
// (run counted from `position`), the first in its short form when
// `firstShort` (non-intra blocks), then end of block. A level beyond the
// syntax is reported and left out, as EncWriteAc does.
void EncWriteCoefficients(BitWriter& w, const int16_t* block, uint64_t scan, int position, bool firstShort, int mpeg1);
extern const uint8_t kZigZag[64];
extern const uint8_t kZigZagPosition[64];  // inverse of kZigZag
extern const uint8_t kEncDefaultIntraMatrix[64];
// Table B-14 code of (run, |level|), or length 0 when the pair must be escaped.
VlcCode EncCoefficientCode(int run, int level);

// ---- rate_control.cpp
void RateCtlInit();
void RateCtlInitGop(int np, int nb);
// Caps the group's counts at the pictures still to come (end of input).
void RateCtlSetRemaining(int np, int nb);
// Target, virtual buffer and activities of the picture about to be coded;
// first its vbv_delay and the VBV limits of its size (RateCtlVbvDelay).
void RateCtlInitPicture(const uint8_t* sourceY);
int RateCtlStartMacroblocks();
int RateCtlMacroblockQuant(int k);
// True when macroblock k, whose quantiser was just chosen, must be coded
// without coefficients (intra blocks keep their DC) so that the picture
// stays within what the decoder buffer can take.
bool RateCtlDropCoefficients();
// Stuffing up to the smallest size the VBV allows, then budget and buffer updates.
void RateCtlUpdatePicture();
// vbv_delay of the picture whose start code ends at bit `bitsAfterStartCode`,
// decoded at st.dts; sets Tmin and Tmax and counts VBV violations.
void RateCtlVbvDelay(double bitsAfterStartCode);
