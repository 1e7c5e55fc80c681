// Reconstruction of a macroblock: motion-compensated prediction from the
// reference pictures, inverse transform of the coded blocks and the writing
// of the residual into the current picture.
#include <algorithm>
#include <cstring>

#include "engine/common/engine_state.h"
#include "engine/common/status.h"
#include "engine/video/video_dsp.h"
#include "engine/video/video_internal.h"

VideoRoutines& VideoActiveRoutines()
{
    static VideoRoutines routines;
    return routines;
}

int VideoSelectRoutines(int idctChoice)
{
    VideoRoutines& r = VideoActiveRoutines();
    const VideoDsp& dsp = VideoDspTable();
    // An unknown choice would skip prediction and transform: take choice 1.
    if (idctChoice < 1 || idctChoice > 4) idctChoice = 1;
    r.idctChoice = idctChoice;
    Engine().IdctChoice = idctChoice;
    r.byteAverage = idctChoice == 2;
    switch (idctChoice) {
    case 1: r.idct = dsp.ap922; break;
    case 2: r.idct = dsp.ap922; break;
    case 3: r.idct = DecFastIdct; break;
    default: r.idct = DecReferenceIdct; break;
    }
    return idctChoice;
}

namespace {

struct Prediction {
    const VideoDecoderState& v;
    const PredictFn (*routines)[8];  // [width][index]
};

// One prediction of a 16-wide luminance block of h rows and its two 8-wide
// chrominance blocks. src/dst are the set's planes moved to the wanted field;
// stride is the luminance row step and rows the number of luminance rows at
// that step. The source position is kept inside the plane (vectors that
// leave the reference picture are clamped to its edge).
void PredictBlocks(const Prediction& p, uint8_t* const src[3], uint8_t* const dst[3], int stride, int rows, int x,
                   int y, int dx, int dy, int h, bool average)
{
    const VideoDecoderState& v = p.v;
    auto one = [&](int plane, int width, int planeWidth, int planeRows, int step, int bx, int by, int vx, int vy,
                   int bh) {
        int px = std::clamp(2 * bx + vx, 0, 2 * (planeWidth - width));
        int py = std::clamp(2 * by + vy, 0, 2 * (planeRows - bh));
        int index = 2 * (px & 1) + (py & 1) + (average ? 4 : 0);
        const uint8_t* s = src[plane] + (py >> 1) * step + (px >> 1);
        uint8_t* d = dst[plane] + by * step + bx;
        p.routines[width == 16 ? 0 : 1][index](d, s, step, bh);
    };
    one(0, 16, v.coded_width, rows, stride, x, y, dx, dy, h);
    for (int plane = 1; plane < 3; plane++)
        one(plane, 8, v.chroma_width, rows / 2, stride / 2, x / 2, y / 2, dx / 2, dy / 2, h / 2);
}

// The planes of a set, moved to field f (0 top, 1 bottom) when field is set.
struct Planes {
    uint8_t* p[3];
};
Planes FieldPlanes(const VideoDecoderState& v, uint8_t* const base[3], int f)
{
    Planes out{{base[0], base[1], base[2]}};
    if (f) {
        out.p[0] += v.coded_width;
        out.p[1] += v.chroma_width;
        out.p[2] += v.chroma_width;
    }
    return out;
}

// Frame pictures. Returns false for a motion type that has no prediction.
bool PredictFrame(const Prediction& p, const VideoMacroblock& mb, int s, VideoPictureSet* set, int x, int y,
                  bool average, int motionType)
{
    const VideoDecoderState& v = p.v;
    uint8_t* const* cur = v.current;
    const int w = v.coded_width;
    if (motionType == kMcFrame) {
        PredictBlocks(p, set->planes, cur, w, v.coded_height, x, y, mb.PMV[0][s][0], mb.PMV[0][s][1], 16, average);
        return true;
    }
    if (motionType == kMcField) {
        for (int f = 0; f < 2; f++) {
            Planes src = FieldPlanes(v, set->planes, mb.motion_vertical_field_select[f][s]);
            Planes dst = FieldPlanes(v, cur, f);
            PredictBlocks(p, src.p, dst.p, 2 * w, v.coded_height / 2, x, y / 2, mb.PMV[f][s][0],
                          mb.PMV[f][s][1] >> 1, 8, average);
        }
        return true;
    }
    if (motionType == kMcDualPrime && s == 0) {
        int mvx = mb.PMV[0][0][0], mvy = mb.PMV[0][0][1] >> 1;
        int dmv[2][2];
        DecDualPrimeVectors(mvx, mvy, mb.dmvector, kFramePicture, v.top_field_first, dmv);
        for (int f = 0; f < 2; f++) {
            Planes same = FieldPlanes(v, set->planes, f), other = FieldPlanes(v, set->planes, 1 - f);
            Planes dst = FieldPlanes(v, cur, f);
            PredictBlocks(p, same.p, dst.p, 2 * w, v.coded_height / 2, x, y / 2, mvx, mvy, 8, false);
            PredictBlocks(p, other.p, dst.p, 2 * w, v.coded_height / 2, x, y / 2, dmv[f][0], dmv[f][1], 8, true);
        }
        return true;
    }
    return false;
}

// Field pictures: the current planes already point at the picture's field.
bool PredictField(const Prediction& p, const VideoMacroblock& mb, int s, int x, int y, bool average, int motionType)
{
    const VideoDecoderState& v = p.v;
    const int parity = v.picture_structure == kBottomField ? 1 : 0;
    const int stride = 2 * v.coded_width, rows = v.coded_height / 2;
    // The forward reference of a field is the previous frame, except that the
    // second field of a P picture may refer to the first field of its own frame.
    auto source = [&](int fieldSelect) {
        VideoPictureSet* set = s == 1 ? v.backward : v.forward;
        if (s == 0 && v.secondField && v.picture_coding_type == 2 && fieldSelect != parity) set = v.backward;
        return FieldPlanes(v, set->planes, fieldSelect);
    };
    if (motionType == kMcField) {
        Planes src = source(mb.motion_vertical_field_select[0][s]);
        PredictBlocks(p, src.p, v.current, stride, rows, x, y, mb.PMV[0][s][0], mb.PMV[0][s][1], 16, average);
        return true;
    }
    if (motionType == kMc16x8) {
        for (int half = 0; half < 2; half++) {
            Planes src = source(mb.motion_vertical_field_select[half][s]);
            PredictBlocks(p, src.p, v.current, stride, rows, x, y + 8 * half, mb.PMV[half][s][0], mb.PMV[half][s][1],
                          8, average);
        }
        return true;
    }
    if (motionType == kMcDualPrime && s == 0) {
        int dmv[2][2];
        DecDualPrimeVectors(mb.PMV[0][0][0], mb.PMV[0][0][1], mb.dmvector, v.picture_structure, v.top_field_first,
                            dmv);
        Planes same = FieldPlanes(v, v.forward->planes, parity);
        Planes other = FieldPlanes(v, (v.secondField ? v.backward : v.forward)->planes, 1 - parity);
        PredictBlocks(p, same.p, v.current, stride, rows, x, y, mb.PMV[0][0][0], mb.PMV[0][0][1], 16, false);
        PredictBlocks(p, other.p, v.current, stride, rows, x, y, dmv[0][0], dmv[0][1], 16, true);
        return true;
    }
    return false;
}

}  // namespace

// Forms the prediction of a non-intra macroblock at (x, y) in the current picture.
static void DecMotionCompensate(const VideoDecoderState& v, const VideoMacroblock& mb, int x, int y)
{
    const VideoRoutines& routines = VideoActiveRoutines();
    const VideoDsp& dsp = VideoDspTable();
    Prediction p{v, routines.byteAverage ? dsp.byteAverage : dsp.exact};
    const bool frame = v.picture_structure == kFramePicture;
    bool forward = (mb.type & kMbForward) || v.picture_coding_type == 2;
    bool ok = true;
    if (forward)
        ok = frame ? PredictFrame(p, mb, 0, v.forward, x, y, false, mb.motion_type)
                   : PredictField(p, mb, 0, x, y, false, mb.motion_type);
    if (ok && (mb.type & kMbBackward)) {
        if (frame) {
            // Backward prediction: frame rows for frame motion, field rows otherwise.
            ok = PredictFrame(p, mb, 1, v.backward, x, y, forward, mb.motion_type == kMcFrame ? kMcFrame : kMcField);
        } else {
            ok = mb.motion_type == kMcField || mb.motion_type == kMc16x8
                     ? PredictField(p, mb, 1, x, y, forward, mb.motion_type)
                     : false;
        }
    }
    if (!ok) EngineSetStatus(kFaultMotionType);
}

// Runs write on each block of the pattern with its place in the current picture.
static void WriteBlocks(BlockWriteFn write, int blockCount, int x, int y, int dctType, int pattern)
{
    VideoDecoderState& v = VideoState();
    const bool frame = v.picture_structure == kFramePicture;
    const int w = v.coded_width, cw = v.chroma_width;
    for (int i = 0; i < blockCount; i++) {
        if (!(pattern & (1 << (blockCount - 1 - i)))) continue;
        if (i < 4) {
            int upper = (i >> 1) & 1, column = x + 8 * (i & 1);
            if (!frame) write(v.blocks[i], v.current[0] + (y + 8 * upper) * 2 * w + column, 2 * w);
            else if (dctType) write(v.blocks[i], v.current[0] + (y + upper) * w + column, 2 * w);
            else write(v.blocks[i], v.current[0] + (y + 8 * upper) * w + column, w);
        } else {
            int stride = frame ? cw : 2 * cw;
            write(v.blocks[i], v.current[1 + ((i - 4) & 1)] + (y / 2) * stride + x / 2, stride);
        }
    }
}

void DecAddBlocks(int blockCount, int x, int y, int dctType, bool add, int pattern)
{
    const VideoDsp& dsp = VideoDspTable();
    WriteBlocks(add ? dsp.addBlock : dsp.putBlock, blockCount, x, y, dctType, pattern);
}

void DecReconstructMacroblock(const VideoMacroblock& mb)
{
    VideoDecoderState& v = VideoState();
    const int x = 16 * (mb.address % v.mb_width), y = 16 * (mb.address / v.mb_width);
    const bool intra = mb.type & kMbIntra;
    if (!intra) {
        DecMotionCompensate(v, mb, x, y);
        if (Engine().EngineStatus != kStatusRunning) {
            std::memset(v.blocks, 0, sizeof(int16_t) * 64 * v.block_count);
            return;
        }
    }
    // Blocks without coefficients transform to zero: they are left out, and
    // leave the prediction as it is. The next macroblock starts from zero blocks.
    const int pattern = intra ? (1 << v.block_count) - 1 : mb.pattern;
    const VideoRoutines& routines = VideoActiveRoutines();
    if (routines.idct == VideoDspTable().ap922) {
        // The AP-922 transform, the add step and the clearing in one pass.
        const VideoDsp& dsp = VideoDspTable();
        WriteBlocks(intra ? dsp.ap922Put : dsp.ap922Add, v.block_count, x, y, mb.dct_type, pattern);
        return;
    }
    for (int i = 0; i < v.block_count; i++)
        if (pattern & (1 << (v.block_count - 1 - i))) routines.idct(v.blocks[i]);
    DecAddBlocks(v.block_count, x, y, mb.dct_type, !intra, pattern);
    for (int i = 0; i < v.block_count; i++)
        if (pattern & (1 << (v.block_count - 1 - i))) std::memset(v.blocks[i], 0, sizeof v.blocks[i]);
}
