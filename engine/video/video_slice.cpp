// Slices, macroblock modes and addresses, coded block patterns and the four
// coefficient block decoders (MPEG-1 and MPEG-2, intra and non-intra).
#include <algorithm>
#include <cstring>

#include "engine/common/engine_state.h"
#include "engine/common/status.h"
#include "engine/video/video_internal.h"
#include "engine/video/video_vlc.h"

namespace {

const uint8_t kNonLinearQuantiserScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18,  20,  22,
                                              24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// Working values of the slice being decoded.
struct SliceState {
    VideoDecoderState& v;
    VideoBitReader& r;
    const VideoVlcTables& vlc;
    int32_t dc_dct_pred[3];
    VideoMacroblock mb;
    const uint8_t* scan;
};

int MapQuantiserScale(const VideoDecoderState& v, int code)
{
    if (!v.mpeg2) return code;
    return v.q_scale_type ? kNonLinearQuantiserScale[code] : 2 * code;
}

inline bool Failed() { return Engine().EngineStatus != kStatusRunning; }

// Table B.1; a fault gives 1 with EngineStatus 4.
int DecMacroblockAddressIncrement(SliceState& s)
{
    int increment = 0;
    for (;;) {
        uint32_t code = BitsPeek(s.r, 11);
        if (code >= 24) break;
        if (code == 15) {           // macroblock_stuffing
            BitsSkip(s.r, 11);
            continue;
        }
        if (code == 8) {            // macroblock_escape
            increment += 33;
            BitsSkip(s.r, 11);
            continue;
        }
        EngineSetStatus(kFaultAddressIncrement);
        return 1;
    }
    const VlcEntry& e = s.vlc.macroblockAddressIncrement[BitsPeek(s.r, 11)];
    BitsSkip(s.r, e.length);
    return increment + e.value;
}

// Tables B.2 to B.4.
int DecMacroblockType(SliceState& s)
{
    switch (s.v.picture_coding_type) {
    case 1:
        if (BitsRead(s.r, 1)) return kMbIntra;
        if (BitsRead(s.r, 1)) return kMbIntra | kMbQuant;
        EngineSetStatus(kFaultMacroblockType);
        return 0;
    case 2:
    case 3: {
        uint32_t code = BitsPeek(s.r, 6);
        if (code == 0) {
            EngineSetStatus(kFaultMacroblockType);
            return 0;
        }
        const VlcEntry& e = (s.v.picture_coding_type == 2 ? s.vlc.macroblockTypeP : s.vlc.macroblockTypeB)[code];
        BitsSkip(s.r, e.length);
        return e.value;
    }
    default: return 0;
    }
}

// Table B.9.
int DecCodedBlockPattern(SliceState& s)
{
    uint32_t code = BitsPeek(s.r, 9);
    if (code == 0) {
        EngineSetStatus(kFaultBlockPattern);
        return 0;
    }
    const VlcEntry& e = s.vlc.codedBlockPattern[code];
    BitsSkip(s.r, e.length);
    return e.value;
}

// Tables B.12 and B.13: dct_dc_size, then the differential.
int DecDcDiff(SliceState& s, const VlcEntry* table)
{
    const VlcEntry& e = table[BitsPeek(s.r, 10)];
    BitsSkip(s.r, e.length);
    int size = e.value;
    if (size == 0) return 0;
    int diff = int(BitsRead(s.r, size));
    if (!(diff >> (size - 1))) diff -= (1 << size) - 1;
    return diff;
}
int DecLumaDcDiff(SliceState& s) { return DecDcDiff(s, s.vlc.dcSizeLuminance); }
int DecChromaDcDiff(SliceState& s) { return DecDcDiff(s, s.vlc.dcSizeChrominance); }

// Plane of block i: 0 luminance, 1 Cb, 2 Cr.
inline int BlockPlane(int i) { return i < 4 ? 0 : 1 + ((i - 4) & 1); }

int IntraDc(SliceState& s, int block)
{
    int plane = BlockPlane(block);
    s.dc_dct_pred[plane] += plane == 0 ? DecLumaDcDiff(s) : DecChromaDcDiff(s);
    return s.dc_dct_pred[plane];
}

inline int16_t Saturate2048(int v) { return int16_t(std::clamp(v, -2048, 2047)); }

// The reader's window held in locals while the coefficients of one block are
// read, so that it stays in registers; written back at the end of the block
// and around the out-of-line steps (escape codes, the next run of bytes).
struct LocalBits {
    VideoBitReader& r;
    uint32_t window;
    int32_t count;
    const uint8_t* ptr;
    const uint8_t* end;

    explicit LocalBits(VideoBitReader& reader)
        : r(reader), window(reader.window), count(reader.count), ptr(reader.ptr), end(reader.end)
    {
    }
    void Store()
    {
        r.window = window;
        r.count = count;
        r.ptr = ptr;
    }
    void Load()
    {
        window = r.window;
        count = r.count;
        ptr = r.ptr;
        end = r.end;
    }
    // As BitsFill: at least 25 valid bits afterwards.
    void Fill()
    {
        if (count > 24) return;
        if (end - ptr >= 4) {
            const uint32_t next = uint32_t(ptr[0]) << 24 | uint32_t(ptr[1]) << 16 | uint32_t(ptr[2]) << 8 | ptr[3];
            const int take = (32 - count) >> 3;
            window |= (next >> (32 - 8 * take)) << (32 - count - 8 * take);
            ptr += take;
            count += 8 * take;
            return;
        }
        FillSlow();
    }
    // The last bytes of a run, and the next run.
    [[gnu::noinline]] void FillSlow()
    {
        Store();
        BitsFill(r);
        Load();
    }
};

// An escape code: six bits of run, then the level in 12 bits (MPEG-2) or in
// 8 or 16 bits (MPEG-1). Out of line: it keeps the block loops small. The
// window holds the escape code, the run and a 12-bit level at once.
[[gnu::noinline]] bool ReadEscape(LocalBits& b, bool mpeg1, int& run, int& level)
{
    auto take = [&b](int n) {
        const int value = int(b.window >> (32 - n));
        b.window <<= n;
        b.count -= n;
        b.Fill();
        return value;
    };
    b.Fill();
    if (!mpeg1) {
        const int bits = take(24);
        run = (bits >> 12) & 63;
        const int code = bits & 4095;
        level = code >= 2048 ? code - 4096 : code;
        if ((code & 2047) == 0) {
            EngineSetStatus(kFaultCoefficient);
            return false;
        }
        return true;
    }
    run = take(12) & 63;
    const int code = take(8);
    if (code == 0) level = take(8);
    else if (code == 128) level = take(8) - 256;
    else level = code > 128 ? code - 256 : code;
    return true;
}

// One run/level pair from a coefficient table; returns false on a fault
// (EngineStatus 1). run 64 reports the end of the block. The block loops need
// no poll of the status word: past the end of the input the reader delivers
// zero bits, which are no valid code, so a block ends there at once.
[[gnu::always_inline]] inline bool NextCoefficient(LocalBits& b, const CompactCoefficientTable& table, bool mpeg1, int& run, int& level)
{
    const CoefficientEntry& e = CoefficientLookup(table, b.window);
    if (e.run < 64) {
        // The code and its sign bit in one step. Within a block the window is
        // refilled only when fewer than 17 bits remain (the longest code and
        // its sign); the end of the block fills it completely again.
        bool negative = (b.window << e.length) >> 31;
        b.window <<= e.length + 1;
        b.count -= e.length + 1;
        if (b.count < 17) b.Fill();
        run = e.run;
        level = negative ? -e.level : e.level;
        return true;
    }
    if (e.run == kRunEndOfBlock) {
        b.window <<= e.length;
        b.count -= e.length;
        b.Fill();
        run = kRunEndOfBlock;
        return true;
    }
    if (e.run != kRunEscape) {
        EngineSetStatus(kFaultCoefficient);
        return false;
    }
    return ReadEscape(b, mpeg1, run, level);
}

// The run/level pairs of an MPEG-2 block after its first coefficient (at
// pos), dequantised with the weighting matrix (ISO/IEC 13818-2 7.4.2) and kept
// within -2048..2047.
template <bool Intra>
bool DecMpeg2Coefficients(SliceState& s, const CompactCoefficientTable& table, const uint8_t* matrix, int pos,
                          int16_t* out)
{
    const int qs = s.v.quantiser_scale;
    const uint8_t* scan = s.scan;
    LocalBits b(s.r);
    bool ok = true;
    for (;;) {
        int run, level;
        if (!NextCoefficient(b, table, false, run, level)) {
            ok = false;
            break;
        }
        if (run == kRunEndOfBlock) break;
        pos += run + 1;
        if (pos > 63) {
            EngineSetStatus(kFaultCoefficient);
            ok = false;
            break;
        }
        int index = scan[pos];
        int magnitude = level < 0 ? -level : level;
        int value = Intra ? (magnitude * qs * matrix[index]) >> 4 : ((2 * magnitude + 1) * qs * matrix[index]) >> 5;
        out[index] = Saturate2048(level < 0 ? -value : value);
    }
    b.Store();
    return ok;
}

// MPEG-2 blocks: the intra DC or the short first code of non-intra blocks,
// then the run/level pairs.
template <bool Intra>
bool DecMpeg2Block(SliceState& s, int block, int16_t* out)
{
    const VideoDecoderState& v = s.v;
    if (Intra) {
        out[0] = int16_t(IntraDc(s, block) << (3 - v.intra_dc_precision));
        return DecMpeg2Coefficients<true>(s, s.vlc.compactCoefficients[v.intra_vlc_format], v.intra_quantiser_matrix,
                                          0, out);
    }
    const uint8_t* matrix = v.non_intra_quantiser_matrix;
    int pos = -1;
    if (BitsPeek(s.r, 1)) {      // first coefficient: "1s" is run 0, level 1
        BitsSkip(s.r, 1);
        bool negative = BitsRead(s.r, 1);
        pos = 0;
        int value = (3 * v.quantiser_scale * matrix[s.scan[0]]) >> 5;
        out[s.scan[0]] = Saturate2048(negative ? -value : value);
    }
    return DecMpeg2Coefficients<false>(s, s.vlc.compactCoefficients[0], matrix, pos, out);
}

// MPEG-1 blocks: zig-zag scan, odd reconstruction values (ISO/IEC 11172-2 2.4.4).
template <bool Intra>
bool DecMpeg1Block(SliceState& s, int block, int16_t* out)
{
    const VideoDecoderState& v = s.v;
    const int qs = v.quantiser_scale;
    const CompactCoefficientTable& table = s.vlc.compactCoefficients[0];
    const uint8_t* matrix = Intra ? v.intra_quantiser_matrix : v.non_intra_quantiser_matrix;
    int pos;
    auto store = [&](int index, int level) {
        int magnitude = level < 0 ? -level : level;
        int value = Intra ? (magnitude * qs * matrix[index]) >> 3 : ((2 * magnitude + 1) * qs * matrix[index]) >> 4;
        if (value) value = (value - 1) | 1;
        out[index] = Saturate2048(level < 0 ? -value : value);
    };
    if (Intra) {
        out[0] = int16_t(IntraDc(s, block) * 8);
        pos = 0;
    } else {
        pos = -1;
        if (BitsPeek(s.r, 1)) {
            BitsSkip(s.r, 1);
            pos = 0;
            store(0, BitsRead(s.r, 1) ? -1 : 1);
        }
    }
    LocalBits b(s.r);
    bool ok = true;
    for (;;) {
        int run, level;
        if (!NextCoefficient(b, table, true, run, level)) {
            ok = false;
            break;
        }
        if (run == kRunEndOfBlock) break;
        pos += run + 1;
        if (pos > 63) {
            EngineSetStatus(kFaultCoefficient);
            ok = false;
            break;
        }
        store(kZigZagScan[pos], level);
    }
    b.Store();
    return ok;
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
    if (s.v.picture_coding_type == 2) ResetForwardPredictors(s);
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

MacroblockModes DecMacroblockModes(SliceState& s)
{
    const VideoDecoderState& v = s.v;
    VideoMacroblock& mb = s.mb;
    mb.type = DecMacroblockType(s);
    const bool frame = v.picture_structure == kFramePicture;
    mb.motion_type = 0;
    if (mb.type & (kMbForward | kMbBackward)) {
        if (frame && v.frame_pred_frame_dct) mb.motion_type = kMcFrame;
        else mb.motion_type = int32_t(BitsRead(s.r, 2));
    } else if ((mb.type & kMbIntra) && v.concealment_motion_vectors) {
        mb.motion_type = frame ? kMcFrame : kMcField;
    }
    MacroblockModes m{};
    m.vectorCount = (frame && mb.motion_type == kMcField) || (!frame && mb.motion_type == kMc16x8) ? 2 : 1;
    m.fieldFormat = !(frame && mb.motion_type == kMcFrame);
    m.dualPrime = mb.motion_type == kMcDualPrime;
    m.scaleVertical = m.fieldFormat && frame;
    mb.dct_type = 0;
    if (frame && !v.frame_pred_frame_dct && (mb.type & (kMbIntra | kMbPattern))) mb.dct_type = int32_t(BitsRead(s.r, 1));
    return m;
}

// Returns false on a fault.
bool DecDecodeMacroblock(SliceState& s)
{
    VideoDecoderState& v = s.v;
    VideoMacroblock& mb = s.mb;
    MacroblockModes m = DecMacroblockModes(s);
    if (Failed()) return false;
    if (mb.type & kMbQuant) v.quantiser_scale = MapQuantiserScale(v, int(BitsRead(s.r, 5)));

    const bool concealment = (mb.type & kMbIntra) && v.concealment_motion_vectors;
    if ((mb.type & kMbForward) || concealment) {
        if (v.mpeg2)
            DecReadMotionVectors(mb, 0, m.vectorCount, m.fieldFormat, v.f_code[0][0] - 1, v.f_code[0][1] - 1,
                                 m.dualPrime, m.scaleVertical);
        else
            DecMotionVector(mb.PMV[0][0], mb.dmvector, v.forward_f_code - 1, v.forward_f_code - 1, false, false,
                            v.full_pel_forward_vector);
    }
    if (mb.type & kMbBackward) {
        if (v.mpeg2)
            DecReadMotionVectors(mb, 1, m.vectorCount, m.fieldFormat, v.f_code[1][0] - 1, v.f_code[1][1] - 1, false,
                                 m.scaleVertical);
        else
            DecMotionVector(mb.PMV[0][1], mb.dmvector, v.backward_f_code - 1, v.backward_f_code - 1, false, false,
                            v.full_pel_backward_vector);
    }
    if (Failed()) return false;
    if (concealment) BitsSkip(s.r, 1);               // marker_bit

    int pattern;
    if (mb.type & kMbPattern) {
        pattern = DecCodedBlockPattern(s);
        if (Failed()) return false;
    } else {
        pattern = (mb.type & kMbIntra) ? (1 << v.block_count) - 1 : 0;
    }

    mb.pattern = pattern;
    for (int i = 0; i < v.block_count; i++) {
        if (!(pattern & (1 << (v.block_count - 1 - i)))) continue;
        bool ok;
        if (v.mpeg2)
            ok = (mb.type & kMbIntra) ? DecMpeg2Block<true>(s, i, v.blocks[i]) : DecMpeg2Block<false>(s, i, v.blocks[i]);
        else
            ok = (mb.type & kMbIntra) ? DecMpeg1Block<true>(s, i, v.blocks[i]) : DecMpeg1Block<false>(s, i, v.blocks[i]);
        if (!ok) {
            DecClearBlocks(v);
            return false;
        }
    }

    if (!(mb.type & kMbIntra)) s.dc_dct_pred[0] = s.dc_dct_pred[1] = s.dc_dct_pred[2] = 0;
    if ((mb.type & kMbIntra) && !v.concealment_motion_vectors) std::memset(mb.PMV, 0, sizeof mb.PMV);
    if (v.picture_coding_type == 2 && !(mb.type & (kMbForward | kMbIntra))) {
        ResetForwardPredictors(s);
        ZeroMotion(s);
    }
    return true;
}

void DecReadSliceHeader(SliceState& s)
{
    int quantiser_scale_code = int(BitsRead(s.r, 5));
    s.v.quantiser_scale = MapQuantiserScale(s.v, quantiser_scale_code);
    if (BitsRead(s.r, 1)) {                          // intra_slice_flag
        BitsSkip(s.r, 1);                            // intra_slice
        BitsSkip(s.r, 7);                            // reserved_bits
        while (BitsRead(s.r, 1) && Engine().EngineStatus < kStatusSoftLimit)  // extra_bit_slice
            BitsSkip(s.r, 8);                                                 // extra_information_slice
    }
}

// Decodes one slice; returns true when the picture is complete.
bool DecDecodeSlice(VideoDecoderState& v, int macroblockCount)
{
    VideoBitReader& r = VideoBits();
    // DecStartSlice: the start code is looked at first and consumed only when
    // it starts a slice, so that a sequence or picture header after a damaged
    // last slice reaches the next header search.
    DecNextStartCode();
    if (Engine().EngineStatus >= kStatusSoftLimit) return true;
    uint32_t code = DecStartCodeValue();
    if (code < 0x101 || code > 0x1AF) {
        EngineSetStatus(kFaultSliceSyntax);
        return true;
    }
    DecConsumeStartCode();
    SliceState s{v, r, VideoVlc(), {0, 0, 0}, VideoMacroblock{},
                 v.mpeg2 ? (v.alternate_scan ? kAlternateScan : kZigZagScan) : kZigZagScan};
    int extension = 0;
    if (v.mpeg2 && v.vertical_size > 2800) extension = int(BitsRead(r, 3));  // slice_vertical_position_extension
    DecReadSliceHeader(s);

    int increment = DecMacroblockAddressIncrement(s);
    if (Failed()) {
        v.afterFault = 1;
        return true;
    }
    int row = extension * 128 + int(code & 0xFF) - 1;
    int address = row * v.mb_width + increment - 1;
    if (address < 0 || address >= macroblockCount) return false;  // a slice outside the picture is passed over
    int pending = 1;
    while (address < macroblockCount) {
        if (pending == 0) {
            if (BitsPeek(r, 23) == 0 || Failed()) break;
            pending = DecMacroblockAddressIncrement(s);
            if (Failed()) break;
        }
        if (pending > 1) {
            DecSkippedMacroblock(s);
        } else if (!DecDecodeMacroblock(s)) {
            break;
        }
        s.mb.address = address;
        DecReconstructMacroblock(s.mb);
        if (Failed()) break;
        address++;
        pending--;
    }
    if (address >= macroblockCount) return true;
    if (Engine().EngineStatus >= kStatusSoftLimit) return true;
    v.afterFault = Engine().EngineStatus != kStatusRunning;
    Engine().EngineStatus = kStatusRunning;
    return false;
}

}  // namespace

void DecDecodePictureData()
{
    VideoDecoderState& v = VideoState();
    // A field has half the macroblock rows; whole rows only, so that a field
    // picture in a sequence of an odd number of rows stays inside the picture.
    int macroblockCount = v.picture_structure == kFramePicture ? v.mb_width * v.mb_height
                                                               : v.mb_width * (v.mb_height / 2);
    while (!DecDecodeSlice(v, macroblockCount)) {
    }
}
