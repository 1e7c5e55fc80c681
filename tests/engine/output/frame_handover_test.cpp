// Decoded pictures reach the frame store in the decoder's own picture blocks.
// Whole decodes of streams with B pictures, with frames left queued while
// later pictures are decoded, give in every deinterlace mode, with and without
// the luminance filter, the frames this test makes from the decoder's pictures
// by the modes' own rules, and subtitles drawn at delivery land on those
// frames alone, never on a picture the decoder still predicts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/picture_block.h"
#include "engine/common/status.h"
#include "engine/output/frame_store.h"
#include "engine/subpicture/spu.h"
#include "engine/video/video.h"
#include "engine/video/video_bits.h"
#include "tests/support/spu_units.h"
#include "tests/support/video_test_util.h"

namespace {

// One picture's coded planes, tight.
struct Planes {
    std::vector<uint8_t> p[3];
    bool operator==(const Planes&) const = default;
};

struct Geometry {
    int width = 0, height = 0;
    std::size_t Bytes(int plane) const
    {
        return plane ? std::size_t(width / 2) * (height / 2) : std::size_t(width) * height;
    }
};

Geometry CodedGeometry()
{
    const VideoDecoderState& v = VideoState();
    return {v.coded_width, v.coded_height};
}

// The decoder's pictures as it hands them over, copied.
void CollectPlanes(const VideoOutputPicture& picture, void* user)
{
    const Geometry g = CodedGeometry();
    Planes planes;
    for (int i = 0; i < 3; ++i)
        planes.p[i].assign(picture.planes[i], picture.planes[i] + g.Bytes(i));
    static_cast<std::vector<Planes>*>(user)->push_back(std::move(planes));
}

template <typename Sink> void Decode(const std::vector<uint8_t>& stream, Sink sink, void* user)
{
    VideoReset();
    VideoSelectRoutines(1);
    VideoSetPictureSink(sink, user);
    Engine().EngineStatus = kStatusRunning;
    BitsOpenMemory(stream.data(), stream.size());
    for (int guard = 0; guard < 100000 && DecFindPictureHeader(); ++guard)
        DecDecodePicture();
    VideoSetPictureSink(nullptr, nullptr);
}

// A run through the frame store: how pictures are handed in, and how many
// frames stay queued (and so hold their blocks) before one is taken.
struct StoreRun {
    bool handOver = true;  // the decoder's blocks; false: the copying entry point
    int held = 0;
    std::vector<Planes> frames;
};

void TakeFrames(StoreRun& run, int leave)
{
    const Geometry g{FrameStore().Width, FrameStore().Height};
    while (FrameStore().Queue.Count > leave) {
        QueuedFrame f;
        ASSERT_EQ(FrameQueuePop(f), 1);
        const uint8_t* planes[3] = {f.Y, f.U, f.V};
        Planes copy;
        for (int i = 0; i < 3; ++i)
            copy.p[i].assign(planes[i], planes[i] + g.Bytes(i));
        run.frames.push_back(std::move(copy));
    }
}

void ToFrameStore(const VideoOutputPicture& picture, void* user)
{
    auto& run = *static_cast<StoreRun*>(user);
    const Geometry g = CodedGeometry();
    if (FrameStore().Width != g.width || FrameStore().Height != g.height)
        FrameStoreSetGeometry(g.width, g.height, 1);
    if (run.handOver)
        OutputPictureBlock(picture.block, picture.handedOver != 0, picture.displayNumber);
    else
        OutputPicture(picture.planes[0], picture.planes[1], picture.planes[2], picture.displayNumber);
    TakeFrames(run, run.held);
}

struct Settings {
    int deinterlace = 0;
    int lumFilter = 0;
};
constexpr int kGain = 150, kOffset = -7;

// The frames the store should give, made here from the decoder's pictures:
// mode 1 keeps the even lines and takes the odd ones from the picture
// before, mode 2 the other way round, mode 3 (and 1 and 2 for the first
// picture) keeps the even lines and makes each odd line the truncated mean
// of its neighbours (the last copying the line above); then the luminance
// filter ((y gain + 64) mod 2^16) >> 7 + offset, clamped.
std::vector<Planes> ExpectedFrames(const std::vector<Planes>& pictures, Geometry g, Settings s)
{
    std::vector<Planes> frames;
    for (std::size_t n = 0; n < pictures.size(); ++n) {
        Planes f = pictures[n];
        for (int i = 0; i < 3; ++i) {
            const int w = i ? g.width / 2 : g.width, h = i ? g.height / 2 : g.height;
            const std::vector<uint8_t>& cur = pictures[n].p[i];
            for (int r = 0; r < h; ++r) {
                uint8_t* line = f.p[i].data() + std::size_t(r) * w;
                const bool weave = n > 0 && (s.deinterlace == 1 || s.deinterlace == 2);
                const int taken = s.deinterlace == 1 ? 1 : 0;  // parity taken from the picture before
                if (weave && (r & 1) == taken) {
                    std::copy_n(pictures[n - 1].p[i].data() + std::size_t(r) * w, w, line);
                } else if (!weave && s.deinterlace != 0 && (r & 1)) {
                    const uint8_t* above = cur.data() + std::size_t(r - 1) * w;
                    const uint8_t* below = r + 1 < h ? above + 2 * w : above;
                    for (int x = 0; x < w; ++x)
                        line[x] = uint8_t((above[x] + below[x]) >> 1);
                }
            }
        }
        if (s.lumFilter)
            for (uint8_t& y : f.p[0])
                y = uint8_t(std::clamp((((y * kGain + 64) & 0xFFFF) >> 7) + kOffset, 0, 255));
        frames.push_back(std::move(f));
    }
    return frames;
}

class FrameHandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostReset();
        FrameStoreReset();
        SpuReset();
        Engine() = EngineShared{};
        Engine().StreamFrameRate = 25.0;
        Engine().SubpictureStream = -1;
    }
    void TearDown() override
    {
        VideoReset();
        FrameStoreReset();
        SpuReset();
        PictureBlockFreeSpare();
        HostReset();
    }
    static std::vector<Planes> Through(const std::vector<uint8_t>& stream, Settings s, StoreRun run)
    {
        FrameStoreReset();
        FrameStore().Deinterlace = s.deinterlace;
        FrameStore().LumFilter = s.lumFilter;
        FrameStore().LumGain = kGain;
        FrameStore().LumOffset = kOffset;
        Decode(stream, ToFrameStore, &run);
        TakeFrames(run, 0);
        return run.frames;
    }
};

const char* const kStreams[] = {"video_m2_ilace.m2v", "video_m1_vcd.m1v", "video_m2_odd.m2v"};

TEST_F(FrameHandOver, FramesFollowTheModesRulesWhileTheDecoderSharesItsBlocks)
{
    const Settings settings[] = {{0, 0}, {0, 1}, {1, 0}, {2, 1}, {3, 0}, {3, 1}};
    for (const char* name : kStreams) {
        const std::vector<uint8_t> stream = ReadVideoFixture(name);
        if (stream.empty())
            continue;
        std::vector<Planes> pictures;
        Decode(stream, CollectPlanes, &pictures);
        const Geometry g = CodedGeometry();
        ASSERT_GT(pictures.size(), 8u) << name;
        for (Settings s : settings) {
            const std::vector<Planes> want = ExpectedFrames(pictures, g, s);
            for (StoreRun run : {StoreRun{true, 0, {}}, StoreRun{true, 7, {}}, StoreRun{false, 3, {}}}) {
                SCOPED_TRACE(std::string(name) + " mode " + std::to_string(s.deinterlace) + " filter " +
                             std::to_string(s.lumFilter) + (run.handOver ? " blocks" : " copies") + ", " +
                             std::to_string(run.held) + " held");
                const std::vector<Planes> got = Through(stream, s, run);
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t n = 0; n < got.size(); ++n)
                    ASSERT_TRUE(got[n] == want[n]) << "frame " << n;
            }
        }
    }
}

// Frames the application holds (as a pipelined conversion does while other
// threads read them) stay as they were delivered while decoding goes on, be
// they the decoder's reference pictures queued as they are or frames of the
// store's own; released, their blocks serve later pictures again.
struct HeldFrame {
    QueuedFrame frame;
    Planes delivered;
};

struct HoldingRun {
    int keep = 0;  // frames delivered after a held one before it is released
    std::vector<HeldFrame> held;
    std::vector<Planes> frames;
    int changed = 0;  // held frames whose planes changed before release
};

Planes PlanesOf(const QueuedFrame& f, Geometry g)
{
    const uint8_t* planes[3] = {f.Y, f.U, f.V};
    Planes copy;
    for (int i = 0; i < 3; ++i)
        copy.p[i].assign(planes[i], planes[i] + g.Bytes(i));
    return copy;
}

void ReleaseHeld(HoldingRun& run, std::size_t keep)
{
    const Geometry g{FrameStore().Width, FrameStore().Height};
    while (run.held.size() > keep) {
        if (!(PlanesOf(run.held.front().frame, g) == run.held.front().delivered))
            ++run.changed;
        FrameRelease(run.held.front().frame, true);
        run.held.erase(run.held.begin());
    }
}

void TakeAndHold(HoldingRun& run)
{
    const Geometry g{FrameStore().Width, FrameStore().Height};
    QueuedFrame f;
    while (FrameQueuePop(f) == 1) {
        ASSERT_EQ(FrameHold(f), 1);
        run.held.push_back({f, PlanesOf(f, g)});
        run.frames.push_back(run.held.back().delivered);
        ReleaseHeld(run, std::size_t(run.keep));
    }
}

void ToFrameStoreHolding(const VideoOutputPicture& picture, void* user)
{
    const Geometry g = CodedGeometry();
    if (FrameStore().Width != g.width || FrameStore().Height != g.height)
        FrameStoreSetGeometry(g.width, g.height, 1);
    OutputPictureBlock(picture.block, picture.handedOver != 0, picture.displayNumber);
    TakeAndHold(*static_cast<HoldingRun*>(user));
}

TEST_F(FrameHandOver, HeldFramesStayAsDeliveredWhileDecodingGoesOn)
{
    for (const char* name : {"video_m2_ilace.m2v", "video_m1_vcd.m1v"}) {
        const std::vector<uint8_t> stream = ReadVideoFixture(name);
        if (stream.empty())
            continue;
        std::vector<Planes> pictures;
        Decode(stream, CollectPlanes, &pictures);
        const Geometry g = CodedGeometry();
        for (int mode : {0, 1, 3}) {
            const std::vector<Planes> want = ExpectedFrames(pictures, g, Settings{mode, 0});
            // Released two frames later, and all held until the end.
            for (int keep : {2, 1000}) {
                SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode) + " keep " + std::to_string(keep));
                FrameStoreReset();
                FrameStore().Deinterlace = mode;
                HoldingRun run;
                run.keep = keep;
                Decode(stream, ToFrameStoreHolding, &run);
                TakeAndHold(run);
                ReleaseHeld(run, 0);
                EXPECT_EQ(run.changed, 0);
                ASSERT_EQ(run.frames.size(), want.size());
                for (std::size_t n = 0; n < want.size(); ++n)
                    ASSERT_TRUE(run.frames[n] == want[n]) << "frame " << n;
            }
        }
    }
}

// A frame held past close is freed at its release, not kept for pictures
// that will not come (LeakSanitizer watches the rest).
TEST_F(FrameHandOver, FrameReleasedAfterCloseIsFreed)
{
    const std::vector<uint8_t> stream = ReadVideoFixture("video_m2_ilace.m2v");
    if (stream.empty())
        return;
    HoldingRun run;
    run.keep = 1000;
    Decode(stream, ToFrameStoreHolding, &run);
    ASSERT_FALSE(run.held.empty());
    VideoReset();
    FreeFrameQueue();
    FreeCurrentFrame();
    PictureBlockFreeSpare();
    const Geometry g{FrameStore().Width, FrameStore().Height};
    for (HeldFrame& h : run.held) {
        EXPECT_TRUE(PlanesOf(h.frame, g) == h.delivered);
        FrameRelease(h.frame, false);
    }
    EXPECT_TRUE(PictureBlocks().spare.empty());
}

// A subtitle shown over the whole stream, drawn on each frame as it is
// taken: the frames are those of the copying entry point (whose frames never
// share a block with the decoder), and outside the subtitle's rows equal the
// frames without it, so no picture the decoder predicts from was drawn on.
TEST_F(FrameHandOver, SubtitlesDrawnAtDeliveryLeaveTheDecodersPicturesAlone)
{
    const std::vector<uint8_t> stream = ReadVideoFixture("video_m2_ilace.m2v");
    if (stream.empty())
        return;
    std::vector<Planes> pictures;
    Decode(stream, CollectPlanes, &pictures);
    const Geometry g = CodedGeometry();
    for (int mode : {0, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        auto withSubtitle = [&](StoreRun run) {
            FrameStoreReset();
            SpuReset();
            FrameStoreSetGeometry(g.width, g.height, 1);
            EXPECT_EQ(SpuAllocOverlay(), 1);
            // A 64x16 block of pixel value 1, from time 0 on, half see-through:
            // drawn twice it would not look as drawn once.
            SpuUnitSpec spec;
            spec.x = 40;
            spec.y = 200;
            spec.rows.assign(16, std::vector<uint8_t>(64, 1));
            spec.contrast = 0xFF70;
            const std::vector<uint8_t> unit = BuildSpuUnit(spec);
            Spu().TimeBase = [] { return 0.0; };
            SpuAddPacket(unit.data(), int(unit.size()));
            Engine().SubpictureStream = 0;
            FrameStore().Deinterlace = mode;
            Decode(stream, ToFrameStore, &run);
            TakeFrames(run, 0);
            Engine().SubpictureStream = -1;
            return run.frames;
        };
        // Taken at once, a reference picture's frame is still the decoder's.
        const std::vector<Planes> blocks = withSubtitle(StoreRun{true, 0, {}});
        const std::vector<Planes> copies = withSubtitle(StoreRun{false, 0, {}});
        const std::vector<Planes> plain = ExpectedFrames(pictures, g, Settings{mode, 0});
        ASSERT_EQ(blocks.size(), plain.size());
        ASSERT_EQ(copies.size(), plain.size());
        for (std::size_t n = 0; n < blocks.size(); ++n) {
            ASSERT_TRUE(blocks[n] == copies[n]) << "frame " << n;
            // The subtitle's rows (moved at most by the frame margin) differ, the rest not.
            int changedRows = 0;
            for (int r = 0; r < g.height; ++r) {
                const auto at = std::size_t(r) * g.width;
                const bool same = std::equal(blocks[n].p[0].begin() + at, blocks[n].p[0].begin() + at + g.width,
                                             plain[n].p[0].begin() + at);
                if (!same) {
                    ++changedRows;
                    EXPECT_TRUE(r >= 200 && r < 216) << "frame " << n << " row " << r;
                }
            }
            EXPECT_GT(changedRows, 0) << "frame " << n << " shows no subtitle";
        }
    }
}

}  // namespace
