// Motion estimation: search ranges and f_codes per picture distance, the
// full search (whole samples on the source picture, half samples on the
// reconstructed reference) and the per-macroblock choice between intra,
// forward, backward and interpolated prediction.
#include <algorithm>
#include <cstdlib>

#include "mpegenc/video/encoder_state.h"

namespace {

constexpr int kIntraThreshold = 9 * 256;  // errors below this never turn a macroblock intra

// Sums of the four 8x8 quadrants of a 16x16 block; returns the block's
// variance as the variance routine gives it (sum of squares - sum x sum / 256,
// unsigned).
int QuadrantSumsOf(const EncDsp& dsp, const uint8_t* block, int stride, int sums[4])
{
    int squares[4];
    dsp.moments(block, stride, sums, squares);
    dsp.moments(block + 8 * stride, stride, sums + 2, squares + 2);
    const unsigned sum = unsigned(sums[0] + sums[1] + sums[2] + sums[3]);
    const unsigned square = unsigned(squares[0] + squares[1] + squares[2] + squares[3]);
    return int(square - (sum * sum) / 256);
}

// Visits the rectangle of candidates from (xFrom, yFrom) to (xTo, yTo).
bool VisitRect(const EncDsp& dsp, const SearchBlock& block, int xFrom, int xTo, int yFrom, int yTo, int step, int x0,
               int y0, SearchBest& best)
{
    const SearchRect rect{xFrom, yFrom, (xTo - xFrom) / step + 1, (yTo - yFrom) / step + 1, step};
    return dsp.searchRect(block, rect, x0, y0, best) != 0;
}

// Half-sample refinement around the whole-sample best (bx, by).
SearchBest RefineHalf(const EncDsp& dsp, const uint8_t* ref, const uint8_t* cur, int stride, int bx, int by, int width,
                      int height)
{
    SearchBest best{65536, 2 * bx, 2 * by};
    const int rowFrom = by > 0 ? -1 : 0, rowTo = by < height - 16 ? 1 : 0;
    const int colFrom = bx > 0 ? -1 : 0, colTo = bx < width - 16 ? 1 : 0;
    if (rowFrom < 0 && rowTo > 0 && colFrom < 0 && colTo > 0) {
        // All nine positions exist: their distances in one pass, then the
        // first strictly smaller one in visiting order wins, as below.
        int sads[9];
        dsp.sadAround(ref + by * stride + bx, cur, stride, sads);
        for (int k = 0; k < 9; k++)
            if (sads[k] < best.sad)
                best = {sads[k], 2 * bx + k % 3 - 1, 2 * by + k / 3 - 1};
        return best;
    }
    for (int dy = rowFrom; dy <= rowTo; dy++)
        for (int dx = colFrom; dx <= colTo; dx++) {
            const int X = 2 * bx + dx, Y = 2 * by + dy;
            const uint8_t* p = ref + (Y >> 1) * stride + (X >> 1);
            const int half = ((X & 1) ? 1 : 0) | ((Y & 1) ? 2 : 0);
            const int t = half == 0 ? dsp.sad(p, cur, stride, 16, best.sad) : dsp.sadHalf[half - 1](p, cur, stride, 16);
            if (t < best.sad) {
                best = {t, X, Y};
                if (t == 0)
                    return best;
            }
        }
    return best;
}

// Squared error of cur against ref at the half-sample position (X, Y).
int SquaredAt(const EncDsp& dsp, const uint8_t* ref, const uint8_t* cur, int stride, int X, int Y)
{
    return dsp.squared(ref + (Y >> 1) * stride + (X >> 1), cur, stride, X & 1, Y & 1, 16);
}

// The current macroblock: its luminance and the sums of its 8x8 quadrants.
struct CurrentBlock {
    const uint8_t* y;
    int quadrant[4];
};

SearchResult FullSearch(const uint8_t* org, const uint16_t* orgSums, const uint8_t* ref, const CurrentBlock& cur,
                        int stride, int x0, int y0, int horRange, int vertRange, int width, int height)
{
    const MpegEncState& st = EncState();
    const SearchBlock block{
        org, orgSums, cur.y, stride, {cur.quadrant[0], cur.quadrant[1], cur.quadrant[2], cur.quadrant[3]}};
    SearchBest best{st.dsp.sad(org + y0 * stride + x0, cur.y, stride, 16, 65536), x0, y0};
    if (best.sad != 0) {
        const bool inside =
            x0 - horRange >= 1 && x0 + horRange < width - 16 && y0 - vertRange >= 1 && y0 + vertRange < height - 16;
        if (st.coarseSearch && inside) {
            // A perfect match on the coarse grid ends the search there.
            if (!VisitRect(st.dsp, block, x0 - horRange, x0 + horRange, y0 - vertRange, y0 + vertRange, 2, x0, y0,
                           best)) {
                const SearchBest coarse = best;
                VisitRect(st.dsp, block, coarse.x - 1, coarse.x + 1, coarse.y - 1, coarse.y + 1, 1, x0, y0, best);
            }
        } else {
            VisitRect(st.dsp, block, std::max(x0 - horRange, 0), std::min(x0 + horRange, width - 16),
                      std::max(y0 - vertRange, 0), std::min(y0 + vertRange, height - 16), 1, x0, y0, best);
        }
    }
    const SearchBest half = RefineHalf(st.dsp, ref, cur.y, stride, best.x, best.y, width, height);
    return {half.sad, half.x, half.y};
}

// Full search of direction 0 (the older anchor) or 1 (the newer one).
SearchResult SearchAnchor(int direction, const CurrentBlock& cur, int x, int y)
{
    const MpegEncState& st = EncState();
    const EncFrame& org = direction == 0 ? st.oldOrg : st.newOrg;
    const EncFrame& ref = direction == 0 ? st.oldRef : st.newRef;
    return FullSearch(org.plane[0], org.blockSums, ref.plane[0], cur, st.codedWidth, x, y, st.horRange[direction],
                      st.vertRange[direction], st.codedWidth, st.codedHeight);
}

void MotionIntra(MacroblockInfo& mb, int var)
{
    mb.mbType = kMbIntra;
    mb.var = var;
}

void MotionP(MacroblockInfo& mb, const CurrentBlock& block, int x, int y, int var)
{
    const MpegEncState& st = EncState();
    const int stride = st.codedWidth;
    const uint8_t* cur = block.y;
    const SearchResult f = SearchAnchor(0, block, x, y);
    const int vmc = SquaredAt(st.dsp, st.oldRef.plane[0], cur, stride, f.x, f.y);
    mb.motionType = 2;
    if (vmc > var && vmc >= kIntraThreshold)
        return MotionIntra(mb, var);
    const int zero = SquaredAt(st.dsp, st.oldRef.plane[0], cur, stride, 2 * x, 2 * y);
    if (4 * zero > 5 * vmc && zero >= kIntraThreshold) {
        mb.mbType = kMbForward;
        mb.MV[0][0][0] = f.x - 2 * x;
        mb.MV[0][0][1] = f.y - 2 * y;
        mb.var = vmc;
    } else {
        mb.mbType = 0;
        mb.MV[0][0][0] = mb.MV[0][0][1] = 0;
        mb.var = zero;
    }
}

void MotionB(MacroblockInfo& mb, const CurrentBlock& block, int x, int y, int var)
{
    const MpegEncState& st = EncState();
    const int stride = st.codedWidth;
    const uint8_t* cur = block.y;
    const SearchResult f = SearchAnchor(0, block, x, y);
    const SearchResult b = SearchAnchor(1, block, x, y);
    const int vmcf = SquaredAt(st.dsp, st.oldRef.plane[0], cur, stride, f.x, f.y);
    const int vmcr = SquaredAt(st.dsp, st.newRef.plane[0], cur, stride, b.x, b.y);
    const int vmci = st.dsp.biSquared(st.oldRef.plane[0] + (f.y >> 1) * stride + (f.x >> 1),
                                      st.newRef.plane[0] + (b.y >> 1) * stride + (b.x >> 1), cur, stride, f.x & 1,
                                      f.y & 1, b.x & 1, b.y & 1, 16);
    int vmc;
    if (vmcf <= vmcr && vmcf <= vmci) {
        mb.mbType = kMbForward;
        vmc = vmcf;
    } else if (vmci < vmcr) {
        mb.mbType = kMbForward | kMbBackward;
        vmc = vmci;
    } else {
        mb.mbType = kMbBackward;
        vmc = vmcr;
    }
    mb.motionType = 2;
    if (vmc > var && vmc >= kIntraThreshold)
        return MotionIntra(mb, var);
    mb.MV[0][0][0] = f.x - 2 * x;
    mb.MV[0][0][1] = f.y - 2 * y;
    mb.MV[0][1][0] = b.x - 2 * x;
    mb.MV[0][1][1] = b.y - 2 * y;
    mb.var = vmc;
}

}  // namespace

int EncFCodeFromRange(int a)
{
    const bool mpeg1 = MpegEncConfig().ConstrainedParameters == 1 || MpegEncConfig().StreamKind == 1;
    if (a < 8)
        return 1;
    if (a < 16)
        return 2;
    if (a < 32)
        return 3;
    if (a < 64 || mpeg1)
        return 4;
    if (a < 128)
        return 5;
    if (a < 256)
        return 6;
    return a >= 512 ? 8 : 7;
}

int EncVerticalFCodeFromRange(int a)
{
    const bool mpeg1 = MpegEncConfig().ConstrainedParameters == 1 || MpegEncConfig().StreamKind == 1;
    if (a < 8)
        return 1;
    if (a < 16)
        return 2;
    if (a < 32)
        return 3;
    if (a < 64 || mpeg1)
        return 4;
    return 5;
}

int EncRangeOfFCode(int fCode) { return (8 << (fCode - 1)) - 1; }

void EncSetSearchRanges()
{
    MpegEncState& st = EncState();
    const int r = 3 * MpegEncConfig().SearchLevel + 3;
    const int M = kEncAnchorDistance;
    // A range beyond what its f_code can code is cut to it: every vector
    // found (half-sample refinement included) then has a code.
    auto fill = [](int range, int* horF, int* vertF, int* horRange, int* vertRange) {
        *horF = EncFCodeFromRange(range);
        *vertF = EncVerticalFCodeFromRange(range);
        *horRange = std::min(range, EncRangeOfFCode(*horF));
        *vertRange = std::min(range, EncRangeOfFCode(*vertF));
    };
    for (int d = 1; d <= M; d++) {
        MotionRange& m = st.ranges[d];
        fill(d * r, &m.forwardHorFCode, &m.forwardVertFCode, &m.forwardHorRange, &m.forwardVertRange);
        fill((M - 1) * r, &m.backwardHorFCode, &m.backwardVertFCode, &m.backwardHorRange, &m.backwardVertRange);
    }
}

void EncComputeBlockSums(const EncFrame& frame)
{
    MpegEncState& st = EncState();
    const int w = st.codedWidth, h = st.codedHeight;
    const uint8_t* y0 = frame.plane[0];
    uint16_t* columns = st.columnSums.data();
    // Column sums over 8 rows, slid down one row at a time; each row of
    // block sums then adds 8 neighbouring columns by doubling (pairs, fours,
    // eights), every step a plain loop the compiler turns into vector code.
    for (int x = 0; x < w; x++) {
        int c = 0;
        for (int r = 0; r < 8; r++)
            c += y0[r * w + x];
        columns[x] = uint16_t(c);
    }
    for (int y = 0; y + 8 <= h; y++) {
        if (y > 0) {
            const uint8_t* enter = y0 + (y + 7) * w;
            const uint8_t* leave = y0 + (y - 1) * w;
            for (int x = 0; x < w; x++)
                columns[x] = uint16_t(columns[x] + enter[x] - leave[x]);
        }
        uint16_t* out = frame.blockSums + y * w;
        for (int x = 0; x + 1 < w; x++)
            out[x] = uint16_t(columns[x] + columns[x + 1]);
        for (int x = 0; x + 3 < w; x++)
            out[x] = uint16_t(out[x] + out[x + 2]);
        for (int x = 0; x + 7 < w; x++)
            out[x] = uint16_t(out[x] + out[x + 4]);
        for (int x = std::max(w - 7, 0); x < w; x++)
            out[x] = 0;  // no whole block starts there
    }
}

SearchResult EncFullSearch(const uint8_t* org, const uint16_t* orgSums, const uint8_t* ref, const uint8_t* cur,
                           int stride, int x0, int y0, int horRange, int vertRange, int width, int height)
{
    CurrentBlock block{cur, {}};
    QuadrantSumsOf(EncState().dsp, cur, stride, block.quadrant);
    return FullSearch(org, orgSums, ref, block, stride, x0, y0, horRange, vertRange, width, height);
}

void EncMotionEstimate(const EncFrame& cur)
{
    MpegEncState& st = EncState();
    const int stride = st.codedWidth;
    for (int j = 0; j < st.mbHeight; j++)
        for (int i = 0; i < st.mbWidth; i++) {
            const int x = 16 * i, y = 16 * j;
            MacroblockInfo& mb = st.mbInfo[size_t(j) * st.mbWidth + i];
            mb = MacroblockInfo{};
            CurrentBlock block{cur.plane[0] + y * stride + x, {}};
            if (st.pictureType == kPictureI) {
                MotionIntra(mb, st.dsp.variance(block.y, stride));
                continue;
            }
            // The quadrant sums serve both search directions; the variance comes with them.
            const int var = QuadrantSumsOf(st.dsp, block.y, stride, block.quadrant);
            if (st.pictureType == kPictureP)
                MotionP(mb, block, x, y, var);
            else
                MotionB(mb, block, x, y, var);
        }
}
