// The input ring: pictures wait here, in display order, until the picture
// loop codes them in coding order; 4:4:4 pictures are filtered to 4:2:0 as
// they are taken. Ring planes have the coded size: rows and columns beyond
// the picture repeat its last row and column, so the coded margin below and
// right of the picture never holds stale data.
#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "mpegenc/video/encoder_state.h"

namespace {

// Plane sizes of a ring slot: (width, height) of component c.
void SlotPlaneSize(int component, int* width, int* height)
{
    const MpegEncState& st = EncState();
    const bool full = component == 0 || MpegEncConfig().InputChromaFormat == 3;
    *width = full ? st.codedWidth : st.chromaWidth;
    *height = full ? st.codedHeight : st.chromaHeight;
}

// Copies a w x h picture plane into a plane of the coded size and repeats
// its last column and row into the margin.
void CopyWithMargin(const uint8_t* src, int w, int h, uint8_t* dst, int codedW, int codedH)
{
    for (int y = 0; y < h; y++) {
        uint8_t* row = dst + size_t(y) * codedW;
        std::memcpy(row, src + size_t(y) * w, size_t(w));
        std::memset(row + w, row[w - 1], size_t(codedW - w));
    }
    for (int y = h; y < codedH; y++)
        std::memcpy(dst + size_t(y) * codedW, dst + size_t(h - 1) * codedW, size_t(codedW));
}

inline uint8_t Clip(int v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

int EncRingAlloc()
{
    MpegEncState& st = EncState();
    st.ringFill = 0;
    for (RingSlot& slot : st.ring)
        for (int c = 0; c < 3; c++) {
            int w = 0, h = 0;
            SlotPlaneSize(c, &w, &h);
            slot.size[c] = size_t(w) * h;
            slot.plane[c] = static_cast<uint8_t*>(HostAlignedAlloc(int(slot.size[c])));
            if (!slot.plane[c])
                return 0;
            std::memset(slot.plane[c], 0, slot.size[c]);
        }
    return 1;
}

void EncRingFree()
{
    for (RingSlot& slot : EncState().ring)
        for (int c = 0; c < 3; c++) {
            HostAlignedFree(slot.plane[c]);
            slot.plane[c] = nullptr;
            slot.size[c] = 0;
        }
    EncState().ringFill = 0;
}

int MpegEncPutFrame(const EncPicture& picture, int frameNumber)
{
    MpegEncState& st = EncState();
    const MpegEncSettings& s = MpegEncConfig();
    if (!st.ready || st.ringFill >= kEncAnchorDistance) {
        char text[64];
        std::snprintf(text, sizeof text, "  Error putting frame # %d", frameNumber);
        HostLogInfo(text);
        return 0;
    }
    RingSlot& slot = st.ring[st.ringFill];
    const uint8_t* planes[3] = {picture.Y, picture.U, picture.V};
    for (int c = 0; c < 3; c++) {
        const bool full = c == 0 || s.InputChromaFormat == 3;
        int codedW = 0, codedH = 0;
        SlotPlaneSize(c, &codedW, &codedH);
        CopyWithMargin(planes[c], full ? s.Width : s.Width / 2, full ? s.Height : s.Height / 2, slot.plane[c], codedW,
                       codedH);
    }
    slot.word1 = picture.Word1;
    slot.word2 = picture.Word2;
    st.ringFill++;
    return 1;
}

void EncChromaHalveWidth(const uint8_t* src, uint8_t* dst, int w, int h, int streamKind)
{
    for (int y = 0; y < h; y++, src += w, dst += w / 2) {
        auto s = [&](int x) { return int(src[std::clamp(x, 0, w - 1)]); };
        for (int x = 0; x < w; x += 2) {
            int sum;
            if (streamKind == 1)  // chroma between luma samples: half-sample phase shift
                sum = 5 * (s(x - 5) + s(x + 6)) + 11 * (s(x - 4) + s(x + 5)) - 21 * (s(x - 3) + s(x + 4)) -
                      37 * (s(x - 2) + s(x + 3)) + 70 * (s(x - 1) + s(x + 2)) + 228 * (s(x) + s(x + 1));
            else  // co-sited chroma
                sum =
                    22 * (s(x - 5) + s(x + 5)) - 52 * (s(x - 3) + s(x + 3)) + 159 * (s(x - 1) + s(x + 1)) + 256 * s(x);
            dst[x / 2] = Clip((sum + 256) >> 9);
        }
    }
}

void EncChromaHalveHeight(const uint8_t* src, uint8_t* dst, int w, int h, int progressiveFrame)
{
    for (int x = 0; x < w; x++) {
        if (progressiveFrame) {
            auto s = [&](int y) { return int(src[size_t(std::clamp(y, 0, h - 1)) * w + x]); };
            for (int y = 0; y < h; y += 2) {
                const int sum = 228 * (s(y) + s(y + 1)) + 70 * (s(y - 1) + s(y + 2)) - 37 * (s(y - 2) + s(y + 3)) -
                                21 * (s(y - 3) + s(y + 4)) + 11 * (s(y - 4) + s(y + 5)) + 5 * (s(y - 5) + s(y + 6));
                dst[size_t(y / 2) * w + x] = Clip((sum + 256) >> 9);
            }
            continue;
        }
        // Each field on its own, a quarter-sample phase shift: top-field taps stay on
        // even rows (0..h-2), bottom-field taps on odd rows (1..h-1).
        auto top = [&](int y) { return int(src[size_t(std::clamp(y, 0, h - 2)) * w + x]); };
        auto bottom = [&](int y) { return int(src[size_t(std::clamp(y, 1, h - 1)) * w + x]); };
        for (int y = 0; y < h; y += 4) {
            const int t = 8 * top(y - 10) + 5 * top(y - 8) - 30 * top(y - 6) - 18 * top(y - 4) + 113 * top(y - 2) +
                          242 * top(y) + 192 * top(y + 2) + 35 * top(y + 4) - 38 * top(y + 6) - 10 * top(y + 8) +
                          11 * top(y + 10) + 2 * top(y + 12);
            const int b = 8 * bottom(y + 13) + 5 * bottom(y + 11) - 30 * bottom(y + 9) - 18 * bottom(y + 7) +
                          113 * bottom(y + 5) + 242 * bottom(y + 3) + 192 * bottom(y + 1) + 35 * bottom(y - 1) -
                          38 * bottom(y - 3) - 10 * bottom(y - 5) + 11 * bottom(y - 7) + 2 * bottom(y - 9);
            dst[size_t(y / 2) * w + x] = Clip((t + 256) >> 9);
            dst[size_t(y / 2 + 1) * w + x] = Clip((b + 256) >> 9);
        }
    }
}

int MpegEncReadFrame(EncFrame& dest, int slot)
{
    MpegEncState& st = EncState();
    const MpegEncSettings& s = MpegEncConfig();
    RingSlot& from = st.ring[std::clamp(slot, 0, kEncAnchorDistance - 1)];
    // The slot's planes become the picture's; the set's previous planes wait
    // in the slot for the next picture put there.
    std::swap(dest.plane[0], from.plane[0]);
    if (s.InputChromaFormat != 3) {
        for (int c = 1; c < 3; c++)
            std::swap(dest.plane[c], from.plane[c]);
        return 1;
    }
    const char* messages[2] = {"MPEGEnc: Could not allocate memory for u422.",
                               "MPEGEnc: Could not allocate memory for v422."};
    for (int c = 0; c < 2; c++) {
        std::vector<uint8_t>& work = st.chromaWork[c];
        if (work.empty()) {
            try {
                work.assign(size_t(st.chromaWidth) * st.codedHeight, 0);
            } catch (...) {
                HostShowError(messages[c]);
                return 0;
            }
        }
        EncChromaHalveWidth(from.plane[c + 1], work.data(), st.codedWidth, st.codedHeight, s.StreamKind);
        EncChromaHalveHeight(work.data(), dest.plane[c + 1], st.chromaWidth, st.codedHeight, st.progressiveFrame);
    }
    return 1;
}
