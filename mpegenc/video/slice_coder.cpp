// One picture's slices: per macroblock the quantiser from rate control,
// transform and reconstruction, the skip decision and the macroblock layer
// with its motion vectors and blocks.
#include <algorithm>

#include "mpegenc/video/encoder_state.h"

namespace {

void ResetMotionPredictors(MpegEncState& st)
{
    for (auto& a : st.PMV)
        for (auto& b : a)
            b[0] = b[1] = 0;
}

void StartSlice(int row)
{
    MpegEncState& st = EncState();
    const MpegEncSettings& s = MpegEncConfig();
    BitWriter& w = EncBits();
    BitWriterAlign(w);
    if (s.StreamKind != 1 && s.Height > 2800) {
        BitWriterPut(w, 0x101 + (row & 127), 32);  // slice_start_code
        BitWriterPut(w, uint32_t(row >> 7), 3);    // slice_vertical_position_extension
    } else {
        BitWriterPut(w, 0x101 + row, 32);  // slice_start_code
    }
    BitWriterPut(w, uint32_t(st.previousMquant >> 1), 5);  // quantiser_scale_code
    BitWriterPut(w, 0, 1);                                 // extra_bit_slice
    st.dcPredictor[0] = st.dcPredictor[1] = st.dcPredictor[2] = 0;
    ResetMotionPredictors(st);
}

// A B-macroblock repeats the previous one when its directions and used
// vectors equal the previous type and the predictors.
bool SameAsPrevious(const MpegEncState& st, const MacroblockInfo& mb, const MacroblockInfo& previous)
{
    const int directions = kMbForward | kMbBackward;
    if ((mb.mbType & directions) != (previous.mbType & directions) || (previous.mbType & kMbIntra))
        return false;
    if ((mb.mbType & kMbForward) && (mb.MV[0][0][0] != st.PMV[0][0][0] || mb.MV[0][0][1] != st.PMV[0][0][1]))
        return false;
    if ((mb.mbType & kMbBackward) && (mb.MV[0][1][0] != st.PMV[0][1][0] || mb.MV[0][1][1] != st.PMV[0][1][1]))
        return false;
    return true;
}

bool Skippable(const MpegEncState& st, int i, const MacroblockInfo& mb, const MacroblockInfo* previous)
{
    if (mb.cbp != 0 || (mb.mbType & kMbIntra) || i == 0 || i == st.mbWidth - 1)
        return false;
    if (st.pictureType == kPictureP)
        return !(mb.mbType & kMbForward);
    if (st.pictureType == kPictureB)
        return previous && SameAsPrevious(st, mb, *previous);
    return false;
}

void WriteMotionVectors(MpegEncState& st, const MacroblockInfo& mb, int direction)
{
    BitWriter& w = EncBits();
    for (int c = 0; c < 2; c++)
        EncWriteMotionVector(w, mb.MV[0][direction][c] - st.PMV[0][direction][c], st.fCode[direction][c]);
    for (int c = 0; c < 2; c++)
        st.PMV[0][direction][c] = st.PMV[1][direction][c] = mb.MV[0][direction][c];
}

// Scan positions (zig-zag) of the nonzero coefficients from `from` on, as bits.
uint64_t ScanMask(const MpegEncState& st, const int16_t* block, int from)
{
    uint64_t raster = st.dsp.nonzeroMask(block);
    uint64_t scan = 0;
    while (raster) {
        const int i = __builtin_ctzll(raster);
        raster &= raster - 1;
        scan |= uint64_t{1} << kZigZagPosition[i];
    }
    return from ? scan & ~uint64_t{1} : scan;
}

int WriteIntraBlock(MpegEncState& st, const int16_t* block, int component, int mpeg1)
{
    const int difference = block[0] - st.dcPredictor[component];
    st.dcPredictor[component] = block[0];
    if (!EncWriteDc(EncBits(), component, difference, mpeg1))
        return 0;
    EncWriteCoefficients(EncBits(), block, ScanMask(st, block, 1), 1, false, mpeg1);
    return 1;
}

void WriteNonIntraBlock(const MpegEncState& st, const int16_t* block, int mpeg1)
{
    EncWriteCoefficients(EncBits(), block, ScanMask(st, block, 0), 0, true, mpeg1);
}

// Leaves a macroblock without coefficients. In an I-picture its blocks keep
// their DC (the syntax needs it); in a P- or B-picture it becomes a copy of
// the forward reference at the same place (zero vector), which a P-picture
// skips and a B-picture skips after the first such macroblock of the slice.
void DropCoefficients(MpegEncState& st, int x, int y, MacroblockInfo& mb, int16_t* blocks)
{
    if (st.pictureType == kPictureI) {
        for (int b = 0; b < kBlocksPerMacroblock; b++)
            std::fill(blocks + 64 * b + 1, blocks + 64 * (b + 1), int16_t{0});
        return;
    }
    std::fill(blocks, blocks + 64 * kBlocksPerMacroblock, int16_t{0});
    mb.cbp = 0;
    mb.mbType = st.pictureType == kPictureB ? kMbForward : 0;
    for (auto& vector : mb.MV)
        for (auto& direction : vector)
            direction[0] = direction[1] = 0;
    for (int c = 0; c < 3; c++) {
        const int size = c == 0 ? 16 : 8;
        const int stride = c == 0 ? st.codedWidth : st.chromaWidth;
        const int offset = (c == 0 ? y : y / 2) * stride + (c == 0 ? x : x / 2);
        for (int r = 0; r < size; r++)
            std::copy_n(st.oldRef.plane[c] + offset + r * stride, size, st.pred.plane[c] + offset + r * stride);
    }
}

// Writes one coded macroblock; 0 when a DC difference is out of range.
int WriteMacroblock(MpegEncState& st, MacroblockInfo& mb, const int16_t* blocks, int addressIncrement)
{
    BitWriter& w = EncBits();
    const int mpeg1 = MpegEncConfig().StreamKind == 1;
    EncWriteAddressIncrement(w, addressIncrement);
    EncWriteMacroblockType(w, st.pictureType, mb.mbType);
    if (mb.mbType & kMbQuant) {
        BitWriterPut(w, uint32_t(mb.mquant >> 1), 5);  // quantiser_scale_code
        st.previousMquant = mb.mquant;
    }
    if (mb.mbType & kMbForward)
        WriteMotionVectors(st, mb, 0);
    if (mb.mbType & kMbBackward)
        WriteMotionVectors(st, mb, 1);
    if (mb.mbType & kMbPattern)
        EncWriteCbp(w, mb.cbp);
    for (int b = 0; b < kBlocksPerMacroblock; b++) {
        if (!(mb.cbp & (32 >> b)))
            continue;
        if (mb.mbType & kMbIntra) {
            if (!WriteIntraBlock(st, blocks + 64 * b, b < 4 ? 0 : b - 3, mpeg1))
                return 0;
        } else {
            WriteNonIntraBlock(st, blocks + 64 * b, mpeg1);
        }
    }
    return 1;
}

void WritePictureHeaders()
{
    const MpegEncSettings& s = MpegEncConfig();
    EncWritePictureHeader();
    if (s.StreamKind == 1)
        return;
    EncWritePictureCodingExtension();
    if (s.MuxType == 3 && EncState().pictureType == kPictureI)
        EncWriteSvcdScanUserData();
}

}  // namespace

int EncCodeSlices(const EncFrame& cur, const EncFrame& recon)
{
    MpegEncState& st = EncState();
    RateCtlInitPicture(cur.plane[0]);
    WritePictureHeaders();
    st.previousMquant = RateCtlStartMacroblocks();
    int addressIncrement = 0;
    for (int j = 0; j < st.mbHeight; j++)
        for (int i = 0; i < st.mbWidth; i++) {
            const int k = j * st.mbWidth + i;
            MacroblockInfo& mb = st.mbInfo[size_t(k)];
            const MacroblockInfo* previous = i > 0 ? &st.mbInfo[size_t(k - 1)] : nullptr;
            int16_t* blocks = st.blocks + size_t(k) * kBlocksPerMacroblock * 64;
            if (i == 0) {
                StartSlice(j);
                addressIncrement = 1;
            }
            mb.mquant = RateCtlMacroblockQuant(k);
            EncTransformMacroblock(16 * i, 16 * j, st.pred, cur, mb, blocks);
            if (RateCtlDropCoefficients())
                DropCoefficients(st, 16 * i, 16 * j, mb, blocks);
            if (st.pictureType != kPictureB || st.reconstructBPictures)
                EncInverseTransformMacroblock(16 * i, 16 * j, st.pred, recon, mb, blocks);
            if (mb.cbp && mb.mquant != st.previousMquant)
                mb.mbType |= kMbQuant;
            if (Skippable(st, i, mb, previous)) {
                mb.skipped = true;
                if (st.pictureType == kPictureP) {
                    st.dcPredictor[0] = st.dcPredictor[1] = st.dcPredictor[2] = 0;
                    ResetMotionPredictors(st);
                }
                addressIncrement++;
                continue;
            }
            mb.skipped = false;
            // P-pictures have no type for "no motion, no coefficients": send a zero vector.
            if (st.pictureType == kPictureP && !(mb.mbType & (kMbIntra | kMbPattern)))
                mb.mbType |= kMbForward;
            if (!WriteMacroblock(st, mb, blocks, addressIncrement))
                return 0;
            addressIncrement = 1;
            if (!(mb.mbType & kMbIntra))
                st.dcPredictor[0] = st.dcPredictor[1] = st.dcPredictor[2] = 0;
            if ((mb.mbType & kMbIntra) || (st.pictureType == kPictureP && !(mb.mbType & kMbForward)))
                ResetMotionPredictors(st);
        }
    // The picture ends on a byte boundary so that its unit holds every bit of it.
    BitWriterAlign(EncBits());
    RateCtlUpdatePicture();
    return 1;
}
