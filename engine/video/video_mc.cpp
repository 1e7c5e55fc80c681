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
    // An unknown choice would skip prediction and transform: take the first.
    if (idctChoice < kIdctAp922 || idctChoice > kIdctReference)
        idctChoice = kIdctAp922;
    r.idctChoice = idctChoice;
    Engine().IdctChoice = idctChoice;
    r.byteAverage = idctChoice == kIdctAp922ByteAverage;
    switch (idctChoice) {
    case kIdctAp922:
        r.idct = dsp.ap922;
        break;
    case kIdctAp922ByteAverage:
        r.idct = dsp.ap922;
        break;
    case kIdctFastDouble:
        r.idct = DecFastIdct;
        break;
    default:
        r.idct = DecReferenceIdct;
        break;
    }
    return idctChoice;
}

namespace {

// One prediction of a 16-wide luminance block of h rows and its two 8-wide
// chrominance blocks. src/dst are the set's planes moved to the wanted field;
// stride is the luminance row step and rows the number of luminance rows at
// that step. The source position is kept inside the plane (vectors that
// leave the reference picture are clamped to its edge). Both chrominance
// blocks take the same position: the vector halved toward zero.
[[gnu::always_inline]] inline void PredictBlocks(const VideoDecoderState& v, const PredictFn (*routines)[8],
                                                 uint8_t* const src[3], uint8_t* const dst[3], int stride, int rows,
                                                 int x, int y, int dx, int dy, int h, bool average)
{
    const int family = average ? 4 : 0;
    int px = std::clamp(2 * x + dx, 0, 2 * (v.coded_width - 16));
    int py = std::clamp(2 * y + dy, 0, 2 * (rows - h));
    routines[0][2 * (px & 1) + (py & 1) + family](dst[0] + y * stride + x, src[0] + (py >> 1) * stride + (px >> 1),
                                                  stride, h);
    const int cstride = stride / 2, cx = x / 2, cy = y / 2, ch = h / 2;
    px = std::clamp(x + dx / 2, 0, 2 * (v.chroma_width - 8));
    py = std::clamp(y + dy / 2, 0, 2 * (rows / 2 - ch));
    const PredictFn predict = routines[1][2 * (px & 1) + (py & 1) + family];
    const int from = (py >> 1) * cstride + (px >> 1), to = cy * cstride + cx;
    predict(dst[1] + to, src[1] + from, cstride, ch);
    predict(dst[2] + to, src[2] + from, cstride, ch);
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

struct Prediction {
    const VideoDecoderState& v;
    const PredictFn (*routines)[8];  // [width][index]
};

// Frame pictures. Returns false for a motion type that has no prediction.
bool PredictFrame(const Prediction& p, const VideoMacroblock& mb, int s, VideoPictureSet* set, int x, int y,
                  bool average, int motionType)
{
    const VideoDecoderState& v = p.v;
    uint8_t* const* cur = v.current;
    const int w = v.coded_width;
    if (motionType == kMcFrame) {
        PredictBlocks(v, p.routines, set->planes, cur, w, v.coded_height, x, y, mb.PMV[0][s][0], mb.PMV[0][s][1], 16,
                      average);
        return true;
    }
    if (motionType == kMcField) {
        for (int f = 0; f < 2; f++) {
            Planes src = FieldPlanes(v, set->planes, mb.motion_vertical_field_select[f][s]);
            Planes dst = FieldPlanes(v, cur, f);
            PredictBlocks(v, p.routines, src.p, dst.p, 2 * w, v.coded_height / 2, x, y / 2, mb.PMV[f][s][0],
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
            PredictBlocks(v, p.routines, same.p, dst.p, 2 * w, v.coded_height / 2, x, y / 2, mvx, mvy, 8, false);
            PredictBlocks(v, p.routines, other.p, dst.p, 2 * w, v.coded_height / 2, x, y / 2, dmv[f][0], dmv[f][1], 8,
                          true);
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
        if (s == 0 && v.secondField && v.picture_coding_type == kPictureCodingP && fieldSelect != parity)
            set = v.backward;
        return FieldPlanes(v, set->planes, fieldSelect);
    };
    if (motionType == kMcField) {
        Planes src = source(mb.motion_vertical_field_select[0][s]);
        PredictBlocks(v, p.routines, src.p, v.current, stride, rows, x, y, mb.PMV[0][s][0], mb.PMV[0][s][1], 16,
                      average);
        return true;
    }
    if (motionType == kMc16x8) {
        for (int half = 0; half < 2; half++) {
            Planes src = source(mb.motion_vertical_field_select[half][s]);
            PredictBlocks(v, p.routines, src.p, v.current, stride, rows, x, y + 8 * half, mb.PMV[half][s][0],
                          mb.PMV[half][s][1], 8, average);
        }
        return true;
    }
    if (motionType == kMcDualPrime && s == 0) {
        int dmv[2][2];
        DecDualPrimeVectors(mb.PMV[0][0][0], mb.PMV[0][0][1], mb.dmvector, v.picture_structure, v.top_field_first, dmv);
        Planes same = FieldPlanes(v, v.forward->planes, parity);
        Planes other = FieldPlanes(v, (v.secondField ? v.backward : v.forward)->planes, 1 - parity);
        PredictBlocks(v, p.routines, same.p, v.current, stride, rows, x, y, mb.PMV[0][0][0], mb.PMV[0][0][1], 16,
                      false);
        PredictBlocks(v, p.routines, other.p, v.current, stride, rows, x, y, dmv[0][0], dmv[0][1], 16, true);
        return true;
    }
    return false;
}

// Forms the prediction of a non-intra macroblock at (x, y) in the current
// picture; EngineStatus 5 for a motion type without prediction.
void DecMotionCompensate(const VideoDecoderState& v, const PredictFn (*routines)[8], const VideoMacroblock& mb, int x,
                         int y)
{
    Prediction p{v, routines};
    const bool frame = v.picture_structure == kFramePicture;
    bool forward = (mb.type & kMbForward) || v.picture_coding_type == kPictureCodingP;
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
    if (!ok)
        EngineSetStatus(kFaultMotionType);
}

// Where the blocks of a macroblock go in the current picture: 4:2:0, four
// luminance blocks of 8 x 8 (frame or field rows as dct_type says) and one of
// each chrominance plane.
struct BlockPlaces {
    uint8_t* luma;  // block 0; block 1 is 8 samples right of it
    int lumaStride;
    int lower;  // from the upper to the lower luminance blocks
    uint8_t* cb;
    uint8_t* cr;
    int chromaStride;
};

BlockPlaces PlacesOf(const VideoDecoderState& v, int x, int y, int dctType)
{
    const bool frame = v.picture_structure == kFramePicture;
    const int w = v.coded_width, cw = v.chroma_width;
    BlockPlaces p;
    p.lumaStride = frame && !dctType ? w : 2 * w;
    p.lower = frame && dctType ? w : 8 * p.lumaStride;
    p.luma = v.current[0] + y * (frame ? w : 2 * w) + x;
    p.chromaStride = frame ? cw : 2 * cw;
    const int chroma = (y / 2) * p.chromaStride + x / 2;
    p.cb = v.current[1] + chroma;
    p.cr = v.current[2] + chroma;
    return p;
}

// Runs write on each coded block (pattern bit 5 is block 0) at its place.
void WriteBlocks(VideoDecoderState& v, BlockWriteFn write, const BlockPlaces& p, int pattern)
{
    if (pattern & 32)
        write(v.blocks[0], p.luma, p.lumaStride);
    if (pattern & 16)
        write(v.blocks[1], p.luma + 8, p.lumaStride);
    if (pattern & 8)
        write(v.blocks[2], p.luma + p.lower, p.lumaStride);
    if (pattern & 4)
        write(v.blocks[3], p.luma + p.lower + 8, p.lumaStride);
    if (pattern & 2)
        write(v.blocks[4], p.cb, p.chromaStride);
    if (pattern & 1)
        write(v.blocks[5], p.cr, p.chromaStride);
}

// The same with the routines that also transform and clear: the two blocks
// of a row of luminance blocks, and the two chrominance blocks, in one call
// when both are coded. (Pairing the blocks left over as well paid nothing.)
void TransformAndWriteBlocks(VideoDecoderState& v, BlockWriteFn write, BlockPairWriteFn pair, const BlockPlaces& p,
                             int pattern)
{
    if ((pattern & 48) == 48) {
        pair(v.blocks[0], p.luma, p.lumaStride, v.blocks[1], p.luma + 8, p.lumaStride);
        pattern &= ~48;
    }
    if ((pattern & 12) == 12) {
        pair(v.blocks[2], p.luma + p.lower, p.lumaStride, v.blocks[3], p.luma + p.lower + 8, p.lumaStride);
        pattern &= ~12;
    }
    if ((pattern & 3) == 3) {
        pair(v.blocks[4], p.cb, p.chromaStride, v.blocks[5], p.cr, p.chromaStride);
        pattern &= ~3;
    }
    WriteBlocks(v, write, p, pattern);
}

}  // namespace

VideoPictureRoutines DecPictureRoutines()
{
    const VideoRoutines& routines = VideoActiveRoutines();
    const VideoDsp& dsp = VideoDspTable();
    VideoPictureRoutines r{routines.byteAverage ? dsp.byteAverage : dsp.exact,
                           dsp.putBlock,
                           dsp.addBlock,
                           routines.idct,
                           nullptr,
                           nullptr};
    if (routines.idct == dsp.ap922) {
        // The AP-922 transform, the write and the clearing in one pass.
        r.intraWrite = dsp.ap922Put;
        r.addWrite = dsp.ap922Add;
        r.intraPair = dsp.ap922PutPair;
        r.addPair = dsp.ap922AddPair;
        r.idct = nullptr;
    }
    return r;
}

void DecReconstructMacroblock(const VideoPictureRoutines& routines, const VideoMacroblock& mb, int x, int y)
{
    VideoDecoderState& v = VideoState();
    const bool intra = mb.type & kMbIntra;
    if (!intra) {
        DecMotionCompensate(v, routines.predict, mb, x, y);
        // A fault, or the end of the input met inside this macroblock: its
        // residual is dropped.
        if (Engine().EngineStatus != kStatusRunning) {
            std::memset(v.blocks, 0, sizeof(int16_t) * 64 * v.block_count);
            return;
        }
    }
    // Blocks without coefficients transform to zero: they are left out, and
    // leave the prediction as it is. The next macroblock starts from zero blocks.
    const int pattern = intra ? (1 << v.block_count) - 1 : mb.pattern;
    const BlockPlaces places = PlacesOf(v, x, y, mb.dct_type);
    const BlockWriteFn write = intra ? routines.intraWrite : routines.addWrite;
    if (!routines.idct) {
        TransformAndWriteBlocks(v, write, intra ? routines.intraPair : routines.addPair, places, pattern);
        return;
    }
    for (int i = 0; i < v.block_count; i++)
        if (pattern & (1 << (v.block_count - 1 - i)))
            routines.idct(v.blocks[i]);
    WriteBlocks(v, write, places, pattern);
    for (int i = 0; i < v.block_count; i++)
        if (pattern & (1 << (v.block_count - 1 - i)))
            std::memset(v.blocks[i], 0, sizeof v.blocks[i]);
}
