// Slices, macroblock modes and addresses, coded block patterns and the four
// coefficient block decoders (MPEG-1 and MPEG-2, intra and non-intra).
#include <algorithm>
#include <cstring>

#include "engine/common/engine_state.h"
#include "engine/common/status.h"
#include "engine/video/video_internal.h"
#include "engine/video/video_motion.h"
#include "engine/video/video_slice_bits.h"
#include "engine/video/video_vlc.h"

namespace {

const uint8_t kNonLinearQuantiserScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                              24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// Working values of the slice being decoded.
struct SliceState {
    VideoDecoderState& v;
    VideoBitReader& r;
    EngineShared& engine;
    const VideoVlcTables& vlc;
    int32_t dc_dct_pred[3];
    VideoMacroblock mb;
    const uint8_t* scan;
    int32_t quantiserScaleCode;  // of the macroblock being decoded
};

int MapQuantiserScale(const VideoDecoderState& v, int code)
{
    if (!v.mpeg2)
        return code;
    return v.q_scale_type ? kNonLinearQuantiserScale[code] : 2 * code;
}

void SetQuantiserScale(SliceState& s, int code)
{
    s.quantiserScaleCode = code;
    s.v.quantiser_scale = MapQuantiserScale(s.v, code);
}

// The products of every quantiser scale with the two weighting matrices, for
// the picture about to be decoded (matrices and scale type may change with
// any picture).
void DecPrepareQuantiserProducts(VideoDecoderState& v)
{
    for (int code = 0; code < 32; code++) {
        const int scale = MapQuantiserScale(v, code);
        for (int i = 0; i < 64; i++) {
            v.quantiserProducts[0][code][i] = uint16_t(scale * v.intra_quantiser_matrix[i]);
            v.quantiserProducts[1][code][i] = uint16_t(scale * v.non_intra_quantiser_matrix[i]);
        }
    }
}

inline bool Failed(const SliceState& s) { return s.engine.EngineStatus != kStatusRunning; }

// Table B.1; a fault gives 1 with EngineStatus 4.
[[gnu::always_inline]] inline int DecMacroblockAddressIncrement(SliceState& s, SliceBits& b)
{
    int increment = 0;
    for (;;) {
        b.Refill();
        uint32_t code = b.Peek(11);
        if (code >= 24)
            break;
        if (code == 15) {  // macroblock_stuffing
            b.Skip(11);
            continue;
        }
        if (code == 8) {  // macroblock_escape
            increment += 33;
            b.Skip(11);
            continue;
        }
        EngineSetStatus(kFaultAddressIncrement);
        return 1;
    }
    const VlcEntry& e = s.vlc.macroblockAddressIncrement[b.Peek(11)];
    b.Skip(e.length);
    return increment + e.value;
}

// Tables B.2 to B.4.
[[gnu::always_inline]] inline int DecMacroblockType(SliceState& s, SliceBits& b)
{
    b.Refill();
    switch (s.v.picture_coding_type) {
    case kPictureCodingI:
        if (b.Peek(1)) {
            b.Skip(1);
            return kMbIntra;
        }
        if (b.Peek(2) == 1) {
            b.Skip(2);
            return kMbIntra | kMbQuant;
        }
        b.Skip(2);
        EngineSetStatus(kFaultMacroblockType);
        return 0;
    case kPictureCodingP:
    case kPictureCodingB: {
        uint32_t code = b.Peek(6);
        if (code == 0) {
            EngineSetStatus(kFaultMacroblockType);
            return 0;
        }
        const VlcEntry& e =
            (s.v.picture_coding_type == kPictureCodingP ? s.vlc.macroblockTypeP : s.vlc.macroblockTypeB)[code];
        b.Skip(e.length);
        return e.value;
    }
    default:
        return 0;
    }
}

// Table B.9.
[[gnu::always_inline]] inline int DecCodedBlockPattern(SliceState& s, SliceBits& b)
{
    b.Refill();
    uint32_t code = b.Peek(9);
    if (code == 0) {
        EngineSetStatus(kFaultBlockPattern);
        return 0;
    }
    const VlcEntry& e = s.vlc.codedBlockPattern[code];
    b.Skip(e.length);
    return e.value;
}

// Tables B.12 and B.13: dct_dc_size, then the differential (at most 21 bits).
[[gnu::always_inline]] inline int DecDcDiff(SliceBits& b, const VlcEntry* table)
{
    b.Refill();
    const VlcEntry& e = table[b.Peek(10)];
    b.Skip(e.length);
    int size = e.value;
    if (size == 0)
        return 0;
    int diff = int(b.Peek(uint32_t(size)));
    b.Skip(uint32_t(size));
    if (!(diff >> (size - 1)))
        diff -= (1 << size) - 1;
    return diff;
}

// Plane of block i: 0 luminance, 1 Cb, 2 Cr.
inline int BlockPlane(int i) { return i < 4 ? 0 : 1 + ((i - 4) & 1); }

[[gnu::always_inline]] inline int IntraDc(SliceState& s, SliceBits& b, int block)
{
    int plane = BlockPlane(block);
    s.dc_dct_pred[plane] += DecDcDiff(b, plane == 0 ? s.vlc.dcSizeLuminance : s.vlc.dcSizeChrominance);
    return s.dc_dct_pred[plane];
}

// An escape code (its six bits still in the window): six bits of run, then
// the level in 12 bits (MPEG-2) or in 8 or 16 bits (MPEG-1). Out of line: it
// keeps the block loops small. level 0 with run kRunInvalid: a forbidden
// level (EngineStatus 1).
struct EscapeCode {
    int run;
    int level;
};
[[gnu::noinline]] EscapeCode ReadEscape(VideoBitReader& r, bool mpeg1)
{
    BitsFill(r);
    if (!mpeg1) {
        // The escape code, the run and a 12-bit level fit the window at once.
        const uint32_t bits = BitsRead(r, 24);
        const int code = int(bits & 4095);
        if ((code & 2047) == 0) {
            EngineSetStatus(kFaultCoefficient);
            return {kRunInvalid, 0};
        }
        return {int(bits >> 12) & 63, code >= 2048 ? code - 4096 : code};
    }
    const int run = int(BitsRead(r, 12)) & 63;
    const int code = int(BitsRead(r, 8));
    if (code == 0)
        return {run, int(BitsRead(r, 8))};
    if (code == 128)
        return {run, int(BitsRead(r, 8)) - 256};
    return {run, code > 128 ? code - 256 : code};
}

// A coefficient from its quantised magnitude, its sign and the product of
// quantiser scale and weighting (ISO/IEC 13818-2 7.4.2, ISO/IEC 11172-2
// 2.4.4: odd values for MPEG-1), kept within -2048..2047.
template <bool Intra, bool Mpeg1> inline int16_t Dequantise(int magnitude, int sign, int product)
{
    int value;
    if (Mpeg1) {
        value = Intra ? (magnitude * product) >> 3 : ((2 * magnitude + 1) * product) >> 4;
        if (value)
            value = (value - 1) | 1;
    } else {
        value = Intra ? (magnitude * product) >> 4 : ((2 * magnitude + 1) * product) >> 5;
    }
    if (value > 2047) [[unlikely]]
        value = 2047 - sign;
    return int16_t((value ^ sign) - sign);
}

// The run/level pairs of a block after its first coefficient (at pos), up to
// the end of block; false on a fault (EngineStatus 1). No poll of the status
// word is needed: past the end of the input the reader delivers zero bits,
// which are no valid code, so a block ends there at once.
template <bool Intra, bool Mpeg1>
[[gnu::always_inline]] inline bool DecBlockCoefficients(SliceState& s, SliceBits& b,
                                                        const CompactCoefficientTable& table, const uint16_t* products,
                                                        int pos, int16_t* out)
{
    const uint8_t* scan = s.scan;
    for (;;) {
        b.Refill();
        // A short code with its sign at once. The runs of the other entries
        // (end of block, escape, longer or no code) are 64 and above, so one
        // test of the position finds them too.
        const ShortCoefficientCode& c = table.withSign[b.window >> 53];
        int run = c.run, magnitude = c.level, sign = c.sign;
        uint32_t shift = c.shift;
        pos += run + 1;
        if (pos > 63) [[unlikely]] {
            pos -= run + 1;
            if (run == kRunLonger) {
                const CoefficientEntry& e = CoefficientLookup(table, uint32_t(b.window >> 32));
                run = e.run;
                magnitude = e.level;
                shift = e.length + (e.run < 64 ? 1 : 0);
                sign = int(int64_t(b.window << e.length) >> 63);
            }
            if (run == kRunEndOfBlock) {
                b.Skip(shift);
                return true;
            }
            if (run == kRunEscape) {
                b.Store();
                const EscapeCode escape = ReadEscape(s.r, Mpeg1);
                b.Load();
                if (escape.run == kRunInvalid)
                    return false;
                run = escape.run;
                sign = escape.level < 0 ? -1 : 0;
                magnitude = escape.level < 0 ? -escape.level : escape.level;
                shift = 0;
            } else if (run >= 64) {
                EngineSetStatus(kFaultCoefficient);
                return false;
            }
            b.Skip(shift);
            pos += run + 1;
            if (pos > 63) {
                EngineSetStatus(kFaultCoefficient);
                return false;
            }
            shift = 0;
        }
        b.Skip(shift);
        const int index = scan[pos];
        out[index] = Dequantise<Intra, Mpeg1>(magnitude, sign, products[index]);
    }
}

// The products of quantiser scale and weighting matrix of the macroblock
// being decoded: [0] intra, [1] non-intra, raster order.
inline const uint16_t* QuantiserProducts(const SliceState& s, bool intra)
{
    return s.v.quantiserProducts[intra ? 0 : 1][s.quantiserScaleCode];
}

// The first coefficient of a non-intra block when its code is the short
// "1s" (run 0, level 1); pos 0 after it, or -1 when another code follows.
template <bool Mpeg1>
[[gnu::always_inline]] inline int DecFirstNonIntraCoefficient(SliceState& s, SliceBits& b, const uint16_t* products,
                                                              int16_t* out)
{
    b.Refill();
    if (!b.Peek(1))
        return -1;
    const int sign = -int(b.Peek(2) & 1);
    b.Skip(2);
    const int index = s.scan[0];
    out[index] = Dequantise<false, Mpeg1>(1, sign, products[index]);
    return 0;
}

// MPEG-2 blocks: the intra DC or the short first code of non-intra blocks,
// then the run/level pairs.
template <bool Intra>
[[gnu::always_inline]] inline bool DecMpeg2Block(SliceState& s, SliceBits& b, int block, int16_t* out)
{
    const VideoDecoderState& v = s.v;
    const uint16_t* products = QuantiserProducts(s, Intra);
    if (Intra) {
        out[0] = int16_t(IntraDc(s, b, block) << (3 - v.intra_dc_precision));
        return DecBlockCoefficients<true, false>(s, b, s.vlc.compactCoefficients[v.intra_vlc_format], products, 0, out);
    }
    const int pos = DecFirstNonIntraCoefficient<false>(s, b, products, out);
    return DecBlockCoefficients<false, false>(s, b, s.vlc.compactCoefficients[0], products, pos, out);
}

// MPEG-1 blocks: zig-zag scan, odd reconstruction values.
template <bool Intra>
[[gnu::always_inline]] inline bool DecMpeg1Block(SliceState& s, SliceBits& b, int block, int16_t* out)
{
    const uint16_t* products = QuantiserProducts(s, Intra);
    int pos = 0;
    if (Intra)
        out[0] = int16_t(IntraDc(s, b, block) * 8);
    else
        pos = DecFirstNonIntraCoefficient<true>(s, b, products, out);
    return DecBlockCoefficients<Intra, true>(s, b, s.vlc.compactCoefficients[0], products, pos, out);
}

// All coefficient blocks are zero between macroblocks: reconstruction clears
// the blocks it used, and a macroblock that fails clears all of them here.
void DecClearBlocks(VideoDecoderState& v) { std::memset(v.blocks, 0, sizeof(int16_t) * 64 * v.block_count); }

void ResetForwardPredictors(SliceState& s)
{
    s.mb.PMV[0][0][0] = s.mb.PMV[0][0][1] = s.mb.PMV[1][0][0] = s.mb.PMV[1][0][1] = 0;
}

// In a P picture a macroblock without forward motion predicts with a zero
// forward vector from the same field or frame.
void ZeroMotion(SliceState& s)
{
    if (s.v.picture_structure == kFramePicture) {
        s.mb.motion_type = kMcFrame;
    } else {
        s.mb.motion_type = kMcField;
        s.mb.motion_vertical_field_select[0][0] = s.v.picture_structure == kBottomField;
    }
}

void DecSkippedMacroblock(SliceState& s)
{
    s.dc_dct_pred[0] = s.dc_dct_pred[1] = s.dc_dct_pred[2] = 0;
    if (s.v.picture_coding_type == kPictureCodingP)
        ResetForwardPredictors(s);
    if (s.v.picture_structure == kFramePicture) {
        s.mb.motion_type = kMcFrame;
    } else {
        s.mb.motion_type = kMcField;
        int bottom = s.v.picture_structure == kBottomField;
        s.mb.motion_vertical_field_select[0][0] = s.mb.motion_vertical_field_select[0][1] = bottom;
    }
    s.mb.type &= ~kMbIntra;
    s.mb.dct_type = 0;
    s.mb.pattern = 0;
}

struct MacroblockModes {
    int vectorCount;
    bool fieldFormat, dualPrime, scaleVertical;
};

[[gnu::always_inline]] inline MacroblockModes DecMacroblockModes(SliceState& s, SliceBits& b)
{
    const VideoDecoderState& v = s.v;
    VideoMacroblock& mb = s.mb;
    mb.type = DecMacroblockType(s, b);
    const bool frame = v.picture_structure == kFramePicture;
    mb.motion_type = 0;
    if (mb.type & (kMbForward | kMbBackward)) {
        if (frame && v.frame_pred_frame_dct)
            mb.motion_type = kMcFrame;
        else
            mb.motion_type = int32_t(b.Read(2));  // frame_motion_type or field_motion_type
    } else if ((mb.type & kMbIntra) && v.concealment_motion_vectors) {
        mb.motion_type = frame ? kMcFrame : kMcField;
    }
    MacroblockModes m{};
    m.vectorCount = (frame && mb.motion_type == kMcField) || (!frame && mb.motion_type == kMc16x8) ? 2 : 1;
    m.fieldFormat = !(frame && mb.motion_type == kMcFrame);
    m.dualPrime = mb.motion_type == kMcDualPrime;
    m.scaleVertical = m.fieldFormat && frame;
    mb.dct_type = 0;
    if (frame && !v.frame_pred_frame_dct && (mb.type & (kMbIntra | kMbPattern)))
        mb.dct_type = int32_t(b.Read(1));  // dct_type
    return m;
}

// The motion vectors the macroblock type announces.
[[gnu::always_inline]] inline void DecMacroblockVectors(SliceState& s, SliceBits& b, const MacroblockModes& m,
                                                        bool concealment)
{
    const VideoDecoderState& v = s.v;
    VideoMacroblock& mb = s.mb;
    if ((mb.type & kMbForward) || concealment) {
        if (v.mpeg2)
            DecReadMotionVectors(b, s.vlc, mb, 0, m.vectorCount, m.fieldFormat, v.f_code[0][0] - 1, v.f_code[0][1] - 1,
                                 m.dualPrime, m.scaleVertical);
        else
            DecMotionVector(b, s.vlc, mb.PMV[0][0], mb.dmvector, v.forward_f_code - 1, v.forward_f_code - 1, false,
                            false, v.full_pel_forward_vector);
    }
    if (mb.type & kMbBackward) {
        if (v.mpeg2)
            DecReadMotionVectors(b, s.vlc, mb, 1, m.vectorCount, m.fieldFormat, v.f_code[1][0] - 1, v.f_code[1][1] - 1,
                                 false, m.scaleVertical);
        else
            DecMotionVector(b, s.vlc, mb.PMV[0][1], mb.dmvector, v.backward_f_code - 1, v.backward_f_code - 1, false,
                            false, v.full_pel_backward_vector);
    }
}

// The coefficients of the coded blocks; false on a fault (the blocks cleared).
[[gnu::always_inline]] inline bool DecMacroblockBlocks(SliceState& s, SliceBits& b, int pattern)
{
    VideoDecoderState& v = s.v;
    const bool intra = s.mb.type & kMbIntra;
    for (int i = 0; i < v.block_count; i++) {
        if (!(pattern & (1 << (v.block_count - 1 - i))))
            continue;
        bool ok;
        if (v.mpeg2)
            ok = intra ? DecMpeg2Block<true>(s, b, i, v.blocks[i]) : DecMpeg2Block<false>(s, b, i, v.blocks[i]);
        else
            ok = intra ? DecMpeg1Block<true>(s, b, i, v.blocks[i]) : DecMpeg1Block<false>(s, b, i, v.blocks[i]);
        if (!ok) {
            DecClearBlocks(v);
            return false;
        }
    }
    return true;
}

// The macroblock after its address increment, read through b; false on a fault.
[[gnu::always_inline]] inline bool DecMacroblockSyntax(SliceState& s, SliceBits& b)
{
    VideoDecoderState& v = s.v;
    VideoMacroblock& mb = s.mb;
    const MacroblockModes m = DecMacroblockModes(s, b);
    if (Failed(s))
        return false;
    if (mb.type & kMbQuant)
        SetQuantiserScale(s, int(b.Read(5)));  // quantiser_scale_code

    const bool concealment = (mb.type & kMbIntra) && v.concealment_motion_vectors;
    DecMacroblockVectors(s, b, m, concealment);
    if (Failed(s))
        return false;
    if (concealment)
        b.Read(1);  // marker_bit

    int pattern;
    if (mb.type & kMbPattern) {
        pattern = DecCodedBlockPattern(s, b);
        if (Failed(s))
            return false;
    } else {
        pattern = (mb.type & kMbIntra) ? (1 << v.block_count) - 1 : 0;
    }
    mb.pattern = pattern;
    if (!DecMacroblockBlocks(s, b, pattern))
        return false;

    if (!(mb.type & kMbIntra))
        s.dc_dct_pred[0] = s.dc_dct_pred[1] = s.dc_dct_pred[2] = 0;
    if ((mb.type & kMbIntra) && !v.concealment_motion_vectors)
        std::memset(mb.PMV, 0, sizeof mb.PMV);
    if (v.picture_coding_type == kPictureCodingP && !(mb.type & (kMbForward | kMbIntra))) {
        ResetForwardPredictors(s);
        ZeroMotion(s);
    }
    return true;
}

[[gnu::always_inline]] inline void DecReadSliceHeader(SliceState& s, SliceBits& b)
{
    SetQuantiserScale(s, int(b.Read(5)));                              // quantiser_scale_code
    if (b.Read(1)) {                                                   // intra_slice_flag
        b.Read(1);                                                     // intra_slice
        b.Read(7);                                                     // reserved_bits
        while (b.Read(1) && s.engine.EngineStatus < kStatusSoftLimit)  // extra_bit_slice
            b.Read(8);                                                 // extra_information_slice
    }
}

// Whether the slice has more after the macroblock just decoded: the rest of
// a skip run, or bits other than the zeros before a start code (not judged
// at the input's end).
[[gnu::always_inline]] inline bool SliceGoesOn(SliceState& s, SliceBits& b, int pending)
{
    if (pending > 0)
        return true;
    b.Refill();
    return !Failed(s) && b.Peek(23) != 0;
}

// The macroblocks of a slice after its start code, read through b; returns
// true when the picture is complete.
[[gnu::always_inline]] inline bool DecSliceMacroblocks(SliceState& s, SliceBits& b,
                                                       const VideoPictureRoutines& routines, uint32_t code,
                                                       int macroblockCount)
{
    VideoDecoderState& v = s.v;
    int extension = 0;
    if (v.mpeg2 && v.vertical_size > 2800)
        extension = int(b.Read(3));  // slice_vertical_position_extension
    DecReadSliceHeader(s, b);

    int increment = DecMacroblockAddressIncrement(s, b);
    if (Failed(s)) {
        v.afterFault = 1;
        return true;
    }
    int row = extension * 128 + int(code & 0xFF) - 1;
    int address = row * v.mb_width + increment - 1;
    if (address < 0 || address >= macroblockCount)
        return false;  // a slice outside the picture is passed over
    int pending = 1;
    const int first = address;
    bool misread = false;  // the macroblocks read do not fit the slice's place: its bits were misread
    // The macroblock's place in luminance samples, followed along the row.
    int column = address % v.mb_width, x = 16 * column, y = 16 * (address / v.mb_width);
    while (address < macroblockCount) {
        if (pending == 0) {
            b.Refill();
            if (b.Peek(23) == 0 || Failed(s))
                break;
            pending = DecMacroblockAddressIncrement(s, b);
            if (Failed(s))
                break;
            // Every macroblock of an I picture is coded: a skip there means
            // the slice's bits were misread.
            if (pending > 1 && v.picture_coding_type == kPictureCodingI) {
                misread = true;
                break;
            }
        }
        if (pending > 1) {
            DecSkippedMacroblock(s);
        } else if (!DecMacroblockSyntax(s, b)) {
            break;
        }
        s.mb.address = address;
        DecReconstructMacroblock(routines, s.mb, x, y);
        if (Failed(s))
            break;
        address++;
        pending--;
        x += 16;
        if (++column == v.mb_width) {
            column = x = 0;
            y += 16;
            // An MPEG-2 slice ends in the row it starts in: a skip run or
            // more macroblocks past the row's last are no slice of this place.
            if (v.mpeg2 && address < macroblockCount && SliceGoesOn(s, b, pending)) {
                misread = true;
                break;
            }
        }
    }
    // After the picture's last macroblock only the zeros before a start code
    // may follow (the input's end is not judged).
    if (address >= macroblockCount && SliceGoesOn(s, b, pending))
        misread = true;
    // A misread slice's macroblocks are no picture: they are filled as if it never came.
    if (!misread)
        std::memset(v.macroblockDecoded + first, 1, static_cast<std::size_t>(address - first));
    if (address >= macroblockCount && !misread) {
        v.lastMacroblockDone = 1;
        return true;
    }
    if (s.engine.EngineStatus >= kStatusSoftLimit)
        return true;
    v.afterFault = s.engine.EngineStatus != kStatusRunning;
    s.engine.EngineStatus = kStatusRunning;
    return false;
}

// Decodes one slice; returns true when the picture is complete.
bool DecDecodeSlice(VideoDecoderState& v, const VideoPictureRoutines& routines, int macroblockCount)
{
    VideoBitReader& r = VideoBits();
    EngineShared& engine = Engine();
    // The slice's start code is looked at first and consumed only when
    // it starts a slice, so that a sequence or picture header after a damaged
    // last slice reaches the next header search.
    DecNextStartCode();
    if (engine.EngineStatus >= kStatusSoftLimit)
        return true;
    uint32_t code = DecStartCodeValue();
    if (code < 0x101 || code > 0x1AF) {
        EngineSetStatus(kFaultSliceSyntax);
        return true;
    }
    DecConsumeStartCode();
    SliceState s{v,
                 r,
                 engine,
                 VideoVlc(),
                 {0, 0, 0},
                 VideoMacroblock{},
                 v.mpeg2 ? (v.alternate_scan ? kAlternateScan : kZigZagScan) : kZigZagScan,
                 0};
    SliceBits b(r);
    const bool complete = DecSliceMacroblocks(s, b, routines, code, macroblockCount);
    b.Store();
    // Bits consumed past the end of the input are zeros the reader made up:
    // the last macroblock took some when fewer pad bits are left in the
    // window than entered it.
    if (complete && v.lastMacroblockDone && r.padBytes * 8 > r.count)
        v.lastMacroblockPastEnd = 1;
    return complete;
}

// Copies a square of `size` bytes from one plane to another at the same place.
void CopySquare(const uint8_t* from, uint8_t* to, std::ptrdiff_t stride, int size)
{
    for (int line = 0; line < size; line++)
        std::memcpy(to + line * stride, from + line * stride, static_cast<std::size_t>(size));
}

// Fills each macroblock that no slice decoded (its slice damaged or missing)
// with the one at its place in the forward reference picture: for an I or P
// picture the reference shown before it, for a B picture the earlier of its
// two. Returns the macroblock rows that held any.
int ConcealUndecodedRows(VideoDecoderState& v, int macroblockCount)
{
    const bool frame = v.picture_structure == kFramePicture;
    const std::ptrdiff_t lumaStride = frame ? v.coded_width : 2 * v.coded_width;
    const std::ptrdiff_t chromaStride = frame ? v.chroma_width : 2 * v.chroma_width;
    // The current planes start at the picture's first line (a bottom field's
    // one line down); the reference is read at the same lines.
    const bool bottom = v.picture_structure == kBottomField;
    const uint8_t* from[3] = {};
    if (v.forward && v.forward->block) {
        from[0] = v.forward->planes[0] + (bottom ? v.coded_width : 0);
        from[1] = v.forward->planes[1] + (bottom ? v.chroma_width : 0);
        from[2] = v.forward->planes[2] + (bottom ? v.chroma_width : 0);
    }
    int rows = 0;
    for (int rowStart = 0; rowStart < macroblockCount; rowStart += v.mb_width) {
        const uint8_t* decoded = v.macroblockDecoded + rowStart;
        if (std::find(decoded, decoded + v.mb_width, 0) == decoded + v.mb_width)
            continue;
        rows++;
        if (!from[0])
            continue;
        const int row = rowStart / v.mb_width;
        for (int column = 0; column < v.mb_width; column++) {
            if (decoded[column])
                continue;
            const std::ptrdiff_t luma = 16 * row * lumaStride + 16 * column;
            const std::ptrdiff_t chroma = 8 * row * chromaStride + 8 * column;
            CopySquare(from[0] + luma, v.current[0] + luma, lumaStride, 16);
            CopySquare(from[1] + chroma, v.current[1] + chroma, chromaStride, 8);
            CopySquare(from[2] + chroma, v.current[2] + chroma, chromaStride, 8);
        }
    }
    return rows;
}

}  // namespace

void DecDecodePictureData()
{
    VideoDecoderState& v = VideoState();
    DecPrepareQuantiserProducts(v);
    // A field has half the macroblock rows; whole rows only, so that a field
    // picture in a sequence of an odd number of rows stays inside the picture.
    int macroblockCount =
        v.picture_structure == kFramePicture ? v.mb_width * v.mb_height : v.mb_width * (v.mb_height / 2);
    const VideoPictureRoutines routines = DecPictureRoutines();
    v.lastMacroblockDone = 0;
    v.lastMacroblockPastEnd = 0;
    v.concealedRows = 0;
    std::memset(v.macroblockDecoded, 0, static_cast<std::size_t>(macroblockCount));
    while (!DecDecodeSlice(v, routines, macroblockCount)) {
    }
    // A picture that a stopping status ends is dropped: nothing to fill.
    const int32_t status = Engine().EngineStatus;
    if (status < kStatusSoftLimit || status == kStatusEndOfInput)
        v.concealedRows = ConcealUndecodedRows(v, macroblockCount);
}
