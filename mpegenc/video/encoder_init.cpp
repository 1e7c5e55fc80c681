// Settings, state, initialisation and release of the video encoder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "mpegenc/video/encoder_state.h"
#include "platform/cpu_features.h"

namespace {

// Filled by the caller through MpegEncConfig and read by each MpegEncInit; MpegEncPreset can reset
// it to a preset.
MpegEncSettings g_encoderSettings;

// frame_rate_code 1..5 as the rational rate it stands for.
constexpr double kRateNumerator[6] = {0, 24000, 24, 25, 30000, 30};
// The coded rate is numerator / denominator of the same code, e.g. code 4 gives 30000 / 1001,
// about 29.97.
constexpr double kRateDenominator[6] = {1, 1001, 1, 1, 1001, 1};
// The nominal rates a caller may give for each code (within 0.01).
constexpr double kNominalRate[6] = {0, 23.976, 24, 25, 29.97, 30};

// Returns the first code whose nominal rate lies within 0.01 of `rate`, e.g. 25.004 gives 3, and 0
// when none does; SettingsValid then refuses code 0.
int RateCodeOf(double rate)
{
    for (int code = 1; code <= 5; code++)
        if (std::fabs(rate - kNominalRate[code]) < 0.01)
            return code;
    return 0;
}

// The message is formatted into a fixed 200-byte buffer, so snprintf truncates anything longer
// rather than overrunning it.
void Refuse(const char* format, double value)
{
    char text[200];
    std::snprintf(text, sizeof text, format, value);
    HostShowError(text);
}

constexpr int kMpeg1MaxHeight = 2800;  // 175 rows of macroblocks: slice start codes 0x01..0xAF

// Checks what the syntax and the encoder can carry; shows the first refusal.
bool SettingsValid(const MpegEncSettings& s)
{
    // MPEG-1 and MPEG-2 differ below in the height, bit rate, VBV size and DC precision limits.
    const bool mpeg1 = s.StreamKind == 1;
    if (s.StreamKind != 1 && s.StreamKind != 3) {
        Refuse("MPEGEnc: Invalid stream kind %g (1 = MPEG-1, 3 = MPEG-2).", s.StreamKind);
        return false;
    }
    if (s.InputChromaFormat != 1 && s.InputChromaFormat != 3) {
        HostShowError("MPEGEnc: Invalid chroma format (Only 444 or 420 allowed)");
        return false;
    }
    if (s.Width <= 0 || s.Width > 4095) {
        Refuse("MPEGEnc: Invalid dimension (width and height must be 2 to 4095, got width %g).", s.Width);
        return false;
    }
    if (s.Height <= 0 || s.Height > 4095) {
        Refuse("MPEGEnc: Invalid dimension (width and height must be 2 to 4095, got height %g).", s.Height);
        return false;
    }
    // MPEG-1 slice start codes number the macroblock rows up to 175; a taller
    // picture would need codes that mean other headers.
    if (mpeg1 && s.Height > kMpeg1MaxHeight) {
        Refuse("MPEGEnc: Invalid dimension (MPEG-1 pictures are at most 2800 lines high, got height %g).", s.Height);
        return false;
    }
    if (s.Width % 2 || s.Height % 2) {
        HostShowError("MPEGEnc: Invalid dimension (width and height must be even).");
        return false;
    }
    // The range test comes first, so the || short-circuit keeps an out-of-range code from indexing
    // kNominalRate.
    if (s.FrameRateCode < 1 || s.FrameRateCode > 5 || std::fabs(s.FrameRate - kNominalRate[s.FrameRateCode]) >= 0.01) {
        HostShowError("MPEGEnc: Invalid frame rate.");
        return false;
    }
    if (s.Pulldown && (mpeg1 || s.FrameRateCode != 1)) {
        HostShowError("MPEGEnc: Pulldown 3:2 needs MPEG-2 and 23.976 frames per second.");
        return false;
    }
    // The largest bit rate each kind can carry, as a count of 400 bit/s units. The test below is
    // written as !(BitRate >= 400), so a NaN rate is refused too.
    const double maxRate = mpeg1 ? 0x3FFFE * 400.0 : double((1u << 30) - 1) * 400.0;
    // bit_rate counts units of 400 bit/s; below one unit the rate control has nothing to work with.
    if (!(s.BitRate >= 400) || s.BitRate > maxRate) {
        Refuse("MPEGEnc: Invalid bit rate (%.0f bit/s).", s.BitRate);
        return false;
    }
    // The largest VBV buffer size value: 1023 for MPEG-1, 2^18 - 1 for MPEG-2.
    const int maxVbv = mpeg1 ? 1023 : (1 << 18) - 1;
    if (s.VbvBufferSize < 1 || s.VbvBufferSize > maxVbv) {
        Refuse("MPEGEnc: Invalid VBV buffer size %g.", s.VbvBufferSize);
        return false;
    }
    // MPEG-1 allows only precision 0; MPEG-2 allows 0 or 1 here.
    if (s.IntraDcPrecision < 0 || s.IntraDcPrecision > (mpeg1 ? 0 : 1)) {
        Refuse("MPEGEnc: Invalid intra DC precision %g.", s.IntraDcPrecision);
        return false;
    }
    if (s.SearchLevel < 0 || s.SearchLevel > 100) {
        Refuse("MPEGEnc: Invalid motion search level %g.", s.SearchLevel);
        return false;
    }
    // Only zero entries are refused. The matrix is not checked when the default intra matrix is
    // used.
    if (s.LoadIntraMatrix)
        for (int i = 0; i < 64; i++)
            if (s.IntraMatrix[i] == 0) {
                HostShowError("MPEGEnc: Invalid intra quantiser matrix (values must be 1 to 255).");
                return false;
            }
    return true;
}

// Rounds the picture up to whole macroblocks. Interlaced pictures get an even number of macroblock
// rows, e.g. height 488 gives 31 rows when progressive but 2 x (519 / 32) = 32 otherwise. Chroma
// is half each way (4:2:0).
void DeriveSizes(MpegEncState& st, const MpegEncSettings& s)
{
    st.mbWidth = (s.Width + 15) / 16;
    st.mbHeight = s.ProgressiveSequence ? (s.Height + 15) / 16 : 2 * ((s.Height + 31) / 32);
    st.mbCount = st.mbWidth * st.mbHeight;
    st.codedWidth = 16 * st.mbWidth;
    st.codedHeight = 16 * st.mbHeight;
    st.chromaWidth = st.codedWidth / 2;
    st.chromaHeight = st.codedHeight / 2;
}

// The non-intra matrix is flat 16 when FlatNonIntraMatrix is 1, and it is then not loaded into the
// stream. Otherwise entries grow with r + c: 16 + r + c up to r + c = 9, e.g. (0,0) = 16, (4,5) =
// 25, then kFar, so (7,7) = 33. The integer quantiser tables are built only after both matrices
// are filled.
void LoadQuantMatrices(MpegEncState& st, const MpegEncSettings& s)
{
    st.loadIntraMatrix = s.LoadIntraMatrix ? 1 : 0;
    std::memcpy(st.intraMatrix, s.LoadIntraMatrix ? s.IntraMatrix : kEncDefaultIntraMatrix, 64);
    static constexpr uint8_t kFar[5] = {27, 28, 30, 31, 33};  // r + c = 10..14
    st.loadNonIntraMatrix = s.FlatNonIntraMatrix == 1 ? 0 : 1;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            st.nonIntraMatrix[8 * r + c] =
                s.FlatNonIntraMatrix == 1 ? 16 : uint8_t(r + c <= 9 ? 16 + r + c : kFar[r + c - 10]);
    EncBuildQuantMatrix(st.intraQuant, st.intraMatrix);
    EncBuildQuantMatrix(st.nonIntraQuant, st.nonIntraMatrix);
}

// The seven frame sets, Y then Cb then Cr of each in the order of the messages.
bool AllocFrames(MpegEncState& st)
{
    struct Named {
        EncFrame* frame;
        const char* message;
    };
    const Named sets[] = {
        {&st.newRef, "MPEGEnc: Cannot allocate memory for new ref frame."},
        {&st.oldRef, "MPEGEnc: Cannot allocate memory for old ref frame."},
        {&st.aux, "MPEGEnc: Cannot allocate memory for aux frame."},
        {&st.newOrg, "MPEGEnc: Cannot allocate memory for new org frame."},
        {&st.oldOrg, "MPEGEnc: Cannot allocate memory for old org frame."},
        {&st.auxOrg, "MPEGEnc: Cannot allocate memory for aux org frame."},
        {&st.pred, "MPEGEnc: Cannot allocate memory for pred frame."},
    };
    // Components form the outer loop, so all seven Y planes are allocated before any chroma plane.
    // On failure, the planes already stored stay in their frames for MpegEncFree to release.
    for (int component = 0; component < 3; component++) {
        // Each chroma plane is a quarter of the luma plane.
        const int size = component == 0 ? st.codedWidth * st.codedHeight : st.chromaWidth * st.chromaHeight;
        for (const Named& set : sets) {
            uint8_t* plane = static_cast<uint8_t*>(HostAlignedAlloc(size));
            if (!plane) {
                HostShowError(set.message);
                return false;
            }
            // Reference planes start grey so that nothing reads unset memory.
            std::memset(plane, 128, size_t(size));
            set.frame->plane[component] = plane;
        }
    }
    return true;
}

// Pointers are reset to null so that a later MpegEncFree does not release them a second time.
void FreeFrame(EncFrame& f)
{
    for (uint8_t*& p : f.plane) {
        HostAlignedFree(p);
        p = nullptr;
    }
    HostAlignedFree(f.blockSums);
    f.blockSums = nullptr;
}

// Stops at the first failure and returns false, leaving what was allocated for the caller to free.
bool AllocBuffers(MpegEncState& st)
{
    if (!AllocFrames(st))
        return false;
    try {
        // The vectors report failure by throwing; every exception is caught and shown as one
        // message.
        st.mbInfo.assign(size_t(st.mbCount), MacroblockInfo{});
        st.columnSums.assign(size_t(st.codedWidth), 0);
        // reserve has one entry per macroblock plus one after the last.
        st.rc.reserve.assign(size_t(st.mbCount) + 1, 0);
        st.rc.mbStartBits.assign(size_t(st.mbCount), 0.0);
    } catch (...) {
        HostShowError("MPEGEnc: Cannot allocate memory for mb info.");
        return false;
    }
    // Only the two source anchors get block sums: one uint16_t per sample position of the coded
    // luma plane, zeroed.
    for (EncFrame* f : {&st.newOrg, &st.oldOrg}) {
        f->blockSums = static_cast<uint16_t*>(HostAlignedAlloc(st.codedWidth * st.codedHeight * 2));
        if (!f->blockSums) {
            HostShowError("MPEGEnc: Cannot allocate memory for block sums.");
            return false;
        }
        std::memset(f->blockSums, 0, size_t(st.codedWidth) * st.codedHeight * 2);
    }
    // Six blocks of 64 two-byte coefficients per macroblock.
    st.blocks = static_cast<int16_t*>(HostAlignedAlloc(st.mbCount * kBlocksPerMacroblock * 64 * 2));
    if (!st.blocks) {
        HostShowError("MPEGEnc: Cannot allocate memory for blocks.");
        return false;
    }
    if (!EncRingAlloc()) {
        HostShowError("MPEGEnc: Cannot allocate memory for the input pictures.");
        return false;
    }
    return true;
}

// Block routines by CPU kind: kinds 0, 1 and 3 take the processor's
// variants, any other kind the portable reference; kinds 0 and 1 search
// coarse to fine inside the picture.
void SelectRoutines(MpegEncState& st, const MpegEncSettings& s)
{
    // Unknown kinds pass an empty feature mask, so the table keeps only the portable reference
    // routines.
    const bool known = s.CpuKind == 0 || s.CpuKind == 1 || s.CpuKind == 3;
    EncDspInit(st.dsp, known ? CpuFeatures() : 0);
    st.coarseSearch = s.CpuKind == 0 || s.CpuKind == 1;
    // IdctKind 0 or 1 selects the integer routines. Any other value selects the double-precision
    // family.
    st.referenceFamily = !(s.IdctKind == 0 || s.IdctKind == 1);
}

// MPEG-1 codes the shape of a sample: 4:3 pictures of the 625-line family
// (288 or 576 lines) have samples of 0.9157 (code 8), those of the 525-line
// family (240 or 480 lines) 1.0950 (code 12); 16:9 pictures 0.7031 (code 3)
// and 0.8437 (code 6).
int32_t Mpeg1PelAspectCode(int height, bool widescreen)
{
    // Heights above 288 are taken as two fields and halved. For example, 576 gives 288, which is
    // not below 264, so a 4:3 picture gets code 8, while 480 gives 240 and code 12.
    const int lines = height > 288 ? height / 2 : height;
    if (widescreen)
        return lines < 264 ? 6 : 3;
    return lines < 264 ? 12 : 8;
}

}  // namespace

// The single encoder state and bit writer that the stage files reach through EncState and EncBits.
MpegEncState g_encoderState;
BitWriter g_encoderBits;

MpegEncSettings& MpegEncConfig() { return g_encoderSettings; }
BitWriter& MpegEncBitWriter() { return g_encoderBits; }

// Out-of-range codes are clamped to 1..5 so the tables are never read outside them. For example, 0
// gives code 1, 24000 / 1001.
double EncCodedFrameRate(int frameRateCode)
{
    const int code = std::clamp(frameRateCode, 1, 5);
    return kRateNumerator[code] / kRateDenominator[code];
}

// Starts from default settings. VCD presets are MPEG-1 and progressive, all others MPEG-2 and
// interlaced. An unmatched frame rate leaves FrameRateCode 0, which SettingsValid later refuses.
void MpegEncPreset(MpegEncSettings& s, EncStreamType type, int width, int height, double frameRate, double bitRate,
                   bool widescreen)
{
    const bool vcd = type == EncStreamType::Vcd;
    s = MpegEncSettings{};
    s.Width = width;
    s.Height = height;
    s.FrameRate = frameRate;
    s.FrameRateCode = RateCodeOf(frameRate);
    s.BitRate = bitRate;
    s.StreamKind = vcd ? 1 : 3;
    s.MuxType = vcd ? 1 : 3;
    // MPEG-2 codes the display: 2 is 4:3, 3 is 16:9.
    s.AspectRatioCode = vcd ? Mpeg1PelAspectCode(height, widescreen) : widescreen ? 3 : 2;
    s.VbvBufferSize = vcd ? 20 : 112;
    s.ConstrainedParameters = vcd ? 1 : 0;
    s.ProgressiveSequence = vcd ? 1 : 0;
    s.ProgressiveFrame = vcd ? 1 : 0;
    s.IntraDcPrecision = vcd ? 0 : 1;
    // Only 25 frames per second selects the PAL video format and colour description. Every other
    // rate selects code 2 and 4.
    const bool pal = s.FrameRateCode == 3;
    s.VideoFormat = pal ? 1 : 2;
    s.ColourPrimaries = pal ? 5 : 4;
    s.TransferCharacteristics = pal ? 5 : 4;
}

// The sink survives MpegEncInit, which saves it across the state reset.
void MpegEncSetUnitSink(VideoUnitSink sink, void* context)
{
    g_encoderState.sink = sink;
    g_encoderState.sinkContext = context;
}

// Runs at the start of each MpegEncInit and after a failed allocation, so the state may be empty
// or only partly allocated. Swapping with an empty vector releases the capacity, which clear would
// keep.
void MpegEncFree()
{
    MpegEncState& st = g_encoderState;
    EncRingFree();
    for (EncFrame* f : {&st.newRef, &st.oldRef, &st.aux, &st.newOrg, &st.oldOrg, &st.auxOrg, &st.pred})
        FreeFrame(*f);
    HostAlignedFree(st.blocks);
    st.blocks = nullptr;
    std::vector<MacroblockInfo>().swap(st.mbInfo);
    std::vector<uint16_t>().swap(st.columnSums);
    std::vector<int32_t>().swap(st.rc.reserve);
    std::vector<double>().swap(st.rc.mbStartBits);
    for (auto& w : st.chromaWork)
        std::vector<uint8_t>().swap(w);
    st.ready = false;
}

// Returns 1 once the sequence headers are written and the state is ready, and 0 on invalid
// settings or failed allocation. The state is always freed first, so a second call starts a new
// sequence.
int MpegEncInit()
{
    MpegEncState& st = g_encoderState;
    const MpegEncSettings& s = g_encoderSettings;
    MpegEncFree();
    if (!SettingsValid(s))
        return 0;
    // A new bit writer for the sequence; the one of a previous part is released first.
    if (!BitWriterInit(g_encoderBits))
        return 0;
    // The reset below clears every member, including the sink set before init, so the sink is
    // saved and restored around it.
    const VideoUnitSink sink = st.sink;
    void* const sinkContext = st.sinkContext;
    st = MpegEncState{};
    st.sink = sink;
    st.sinkContext = sinkContext;
    // Sizes must be derived before the matrices, routines and buffers that depend on them.
    DeriveSizes(st, s);
    LoadQuantMatrices(st, s);
    SelectRoutines(st, s);
    if (!AllocBuffers(st)) {
        MpegEncFree();
        return 0;
    }
    EncSetSearchRanges();
    RateCtlInit();
    st.progressiveFrame = s.ProgressiveFrame;
    st.topFieldFirst = s.TopFieldFirst;
    st.repeatFirstField = s.RepeatFirstField;
    // The writer is aligned to a byte before its position is recorded as the start of the first
    // unit.
    BitWriterAlign(g_encoderBits);
    st.unitStartBytes = std::ceil(BitWriterCount(g_encoderBits) / 8);
    st.headersCounted = true;
    EncWriteSequenceHeader();
    // Only MPEG-2 streams carry the sequence extension and the display extension.
    if (s.StreamKind != 1) {
        EncWriteSequenceExtension();
        EncWriteSequenceDisplayExtension();
    }
    st.ready = true;
    return 1;
}

// A copy of the counters at the time of the call.
MpegEncCounts MpegEncStatistics()
{
    MpegEncCounts c;
    c.pictures = g_encoderState.pictureIndex;
    c.vbvOverflows = g_encoderState.vbvOverflows;
    c.vbvUnderflows = g_encoderState.vbvUnderflows;
    c.oversizedPictures = g_encoderState.rc.oversizedPictures;
    return c;
}
