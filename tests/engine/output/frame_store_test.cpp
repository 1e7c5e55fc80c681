// Frame store: queue order and ownership, deinterlace modes, the luminance
// filter, the audio FIFO's bounds, the overflow rule and the subtitle blend at
// each frame's time.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/output/frame_store.h"
#include "engine/subpicture/spu.h"
#include "platform/keystore.h"
#include "tests/support/spu_units.h"

namespace {

class RecordingHost : public HostServices {
public:
    std::vector<std::string> boxes;
    int MessageBox(HostWindow, const char* text, const char*, unsigned) override
    {
        boxes.emplace_back(text);
        return IDOK;
    }
};

int g_restarts = 0;
int g_forced = 0;
void CountRestart() { ++g_restarts; }
void RecordForced(int32_t changed) { g_forced = changed; }

class FrameStoreTest : public ::testing::Test {
protected:
    static constexpr int W = 32;
    static constexpr int H = 16;
    void SetUp() override
    {
        HostReset();
        HostInstall(&host);
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        FrameStoreReset();
        SpuReset();
        Engine() = EngineShared{};
        Engine().StreamFrameRate = 25.0;
        FrameStoreSetGeometry(W, H, 1);
        g_restarts = 0;
        g_forced = 0;
    }
    void TearDown() override
    {
        FrameStoreReset();
        SpuReset();
        HostInstall(nullptr);
        HostReset();
    }
    // A picture whose every byte tells plane, line and picture: value = base + line.
    struct Picture {
        std::vector<uint8_t> y, u, v;
    };
    static Picture MakePicture(int base)
    {
        Picture p{std::vector<uint8_t>(W * H), std::vector<uint8_t>(W * H / 4), std::vector<uint8_t>(W * H / 4)};
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                p.y[r * W + c] = uint8_t(base + 4 * r);
        for (int r = 0; r < H / 2; ++r)
            for (int c = 0; c < W / 2; ++c) {
                p.u[r * W / 2 + c] = uint8_t(base + 100 + 4 * r);
                p.v[r * W / 2 + c] = uint8_t(base + 150 + 4 * r);
            }
        return p;
    }
    static void Output(const Picture& p, int n) { OutputPicture(p.y.data(), p.u.data(), p.v.data(), n); }
    RecordingHost host;
};

TEST_F(FrameStoreTest, QueueHandsOutFramesInOrder)
{
    for (int n = 0; n < 3; ++n)
        Output(MakePicture(n), n);
    ASSERT_EQ(FrameStore().Queue.Count, 3);
    QueuedFrame f;
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(FrameQueuePop(f), 1);
        EXPECT_EQ(f.FrameNumber, n);
        EXPECT_DOUBLE_EQ(f.Time, n / 25.0);
        EXPECT_EQ(f.Y[0], n);
        EXPECT_EQ(f.U[W / 2], n + 104);
        EXPECT_EQ(f.Y, FrameStore().CurrentFrame.Y);  // the engine keeps the planes
    }
    // An empty queue hands out nothing new and keeps the current frame.
    EXPECT_EQ(FrameQueuePop(f), 0);
    EXPECT_EQ(f.FrameNumber, 2);
    EXPECT_NE(FrameStore().CurrentFrame.Y, nullptr);
}

TEST_F(FrameStoreTest, StatusDecidesWhetherAPictureIsQueued)
{
    Engine().EngineStatus = 7;  // a slice fault ends with its picture
    Output(MakePicture(0), 0);
    EXPECT_EQ(Engine().EngineStatus, 0);
    EXPECT_EQ(FrameStore().Queue.Count, 1);
    for (int code : {kStatusDecodeError, kStatusReadError}) {
        Engine().EngineStatus = code;  // a stop code drops the picture and leaves the status
        Output(MakePicture(1), 1);
        EXPECT_EQ(Engine().EngineStatus, code);
        EXPECT_EQ(FrameStore().Queue.Count, 1);
    }
    // The end of the input still queues the pictures completed with the last bytes.
    Engine().EngineStatus = kStatusEndOfInput;
    Output(MakePicture(1), 1);
    EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
    EXPECT_EQ(FrameStore().Queue.Count, 2);
}

TEST_F(FrameStoreTest, DeinterlaceModes)
{
    auto line = [](const QueuedFrame& f, int plane, int r) {
        const uint8_t* p = plane == 0 ? f.Y : plane == 1 ? f.U : f.V;
        return int(p[r * (plane == 0 ? W : W / 2)]);
    };
    for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        FrameStoreReset();
        FrameStoreSetGeometry(W, H, 1);
        FrameStore().Deinterlace = mode;
        Output(MakePicture(0), 0);
        Output(MakePicture(1), 1);
        QueuedFrame first, second;
        FrameQueuePop(first);
        for (int plane = 0; plane < 3; ++plane) {
            int rows = plane == 0 ? H : H / 2;
            int base = plane == 0 ? 0 : plane == 1 ? 100 : 150;
            for (int r = 0; r < rows; ++r) {
                // Mode 0 copies; every other mode starts without history: even lines
                // kept, odd lines the mean of their neighbours, the last copying the line above.
                int expect = base + 4 * r;
                if (mode != 0 && (r & 1))
                    expect = r + 1 < rows ? base + 4 * r : base + 4 * (r - 1);
                EXPECT_EQ(line(first, plane, r), expect) << "first frame plane " << plane << " line " << r;
            }
        }
        FrameQueuePop(second);
        for (int plane = 0; plane < 3; ++plane) {
            int rows = plane == 0 ? H : H / 2;
            int base = plane == 0 ? 0 : plane == 1 ? 100 : 150;
            for (int r = 0; r < rows; ++r) {
                int expect = 1 + base + 4 * r;  // this picture
                if (mode == 1 && (r & 1))
                    expect = base + 4 * r;  // odd lines of the picture before
                if (mode == 2 && !(r & 1))
                    expect = base + 4 * r;  // even lines of the picture before
                if (mode == 3 && (r & 1))
                    expect = r + 1 < rows ? 1 + base + 4 * r : 1 + base + 4 * (r - 1);
                EXPECT_EQ(line(second, plane, r), expect) << "second frame plane " << plane << " line " << r;
            }
        }
        // The history restarts at frame number 0 (an open or a seek).
        if (mode == 1) {
            Output(MakePicture(5), 0);
            QueuedFrame again;
            FrameQueuePop(again);
            EXPECT_EQ(line(again, 0, 1), 5 + 4);
        }
    }
}

TEST_F(FrameStoreTest, LuminanceFilter)
{
    FrameStore().LumFilter = 1;
    Picture p = MakePicture(0);
    std::iota(p.y.begin(), p.y.end(), 0);  // 0..255, then again
    struct Case {
        int gain, offset;
        int (*expect)(int);
    } cases[] = {
        {128, 0, [](int y) { return y; }},
        {256, -255, [](int y) { return std::max(2 * y - 255, 0); }},
        {64, 10, [](int y) { return ((y * 64 + 64) >> 7) + 10; }},
    };
    for (const Case& c : cases) {
        FrameStore().LumGain = int16_t(c.gain);
        FrameStore().LumOffset = int16_t(c.offset);
        Output(p, 0);
        QueuedFrame f;
        FrameQueuePop(f);
        for (int i = 0; i < W * H; ++i)
            ASSERT_EQ(f.Y[i], c.expect(p.y[i])) << "gain " << c.gain << " at " << i;
    }
}

TEST_F(FrameStoreTest, AudioFifoBounds)
{
    FrameStoreState& s = FrameStore();
    std::vector<int16_t> pcm(4000);
    std::iota(pcm.begin(), pcm.end(), 1);
    // 197500 + 3000 values do not fit and are dropped whole; 2500 fill it exactly.
    AudioFifoForceLength(197500);
    AudioFifoPush(6000, pcm.data());
    EXPECT_EQ(s.AudioFifoCount, 197500);
    AudioFifoPush(5000, pcm.data());
    EXPECT_EQ(s.AudioFifoCount, kAudioFifoValues);
    EXPECT_EQ(s.AudioFifo[kAudioFifoValues - 1], 2500);
    AudioFifoPush(2, pcm.data());
    EXPECT_EQ(s.AudioFifoCount, kAudioFifoValues);
    // Nothing is appended while audio is off or the engine has stopped; odd bytes round down.
    AudioFifoForceLength(0);
    Engine().AudioEnabled = 0;
    AudioFifoPush(100, pcm.data());
    Engine().AudioEnabled = 1;
    Engine().EngineStatus = kStatusReadError;
    AudioFifoPush(100, pcm.data());
    Engine().EngineStatus = 0;
    EXPECT_EQ(s.AudioFifoCount, 0);
    AudioFifoPush(7, pcm.data());
    EXPECT_EQ(s.AudioFifoCount, 3);
    AudioFifoPush(-4, pcm.data());
    EXPECT_EQ(s.AudioFifoCount, 3);
    // Taking never hands out more than is held, and keeps the order.
    std::vector<int16_t> out(10, -1);
    EXPECT_EQ(AudioFifoTake(out.data(), 2), 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(AudioFifoTake(out.data(), 10), 1);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(AudioFifoTake(out.data(), 10), 0);
}

TEST_F(FrameStoreTest, FullQueueForcesTheFifoThenRefuses)
{
    FrameStore().Hooks.RestartResampler = CountRestart;
    FrameStore().Hooks.AudioFifoForced = RecordForced;
    Picture p = MakePicture(0);
    for (int n = 0; n < 49; ++n)
        Output(p, n);
    std::vector<int16_t> pcm(1000, 5);
    AudioFifoPush(2000, pcm.data());
    EXPECT_EQ(g_restarts, 0);
    // The 50th picture: the FIFO is forced to trunc(50 x 44100 / 25 x 2) values.
    Output(p, 49);
    EXPECT_EQ(FrameStore().Queue.Count, 50);
    EXPECT_EQ(FrameStore().AudioFifoCount, 176400);
    EXPECT_EQ(FrameStore().AudioFifo[999], 5);
    EXPECT_EQ(FrameStore().AudioFifo[1000], 0);
    EXPECT_EQ(g_restarts, 1);
    EXPECT_EQ(g_forced, 176400 - 1000);
    EXPECT_TRUE(host.boxes.empty());
    // The next one is refused with the message and a stop; the queue is kept.
    Output(p, 50);
    EXPECT_EQ(FrameStore().Queue.Count, 50);
    EXPECT_EQ(Engine().EngineStatus, kStatusDecodeError);
    // "ZAVA2Rod: too much frames" (shown once the language texts are built in).
    const std::string text = LangText(kLangErrorSection, kLangTooManyFrames);
    EXPECT_EQ(host.boxes, text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text});
    // At a low frame rate the length due is capped at the FIFO's size.
    Engine().EngineStatus = 0;
    Engine().StreamFrameRate = 1.0;
    QueuedFrame f;
    FrameQueuePop(f);
    Output(p, 51);
    EXPECT_EQ(FrameStore().AudioFifoCount, kAudioFifoValues);
    // Cutting: a full FIFO is cut to the length due.
    Engine().StreamFrameRate = 25.0;
    FrameQueuePop(f);
    Output(p, 52);
    EXPECT_EQ(FrameStore().AudioFifoCount, 176400);
    EXPECT_EQ(g_forced, 176400 - kAudioFifoValues);
}

double g_pictureTimeBase = 0;
double PictureTimeAt(int32_t n) { return g_pictureTimeBase + n / 25.0; }

TEST_F(FrameStoreTest, SubtitleBlendedOnlyInItsWindow)
{
    FrameStore().Hooks.PictureTime = PictureTimeAt;
    g_pictureTimeBase = 10.0;
    ASSERT_EQ(SpuAllocOverlay(), 1);
    // A white 4x2 block, shown from 10.2 s for 8/88 + 0.3 s (up to about 10.59 s).
    SpuUnitSpec spec;
    spec.x = 8;
    spec.y = 4;
    spec.rows.assign(2, std::vector<uint8_t>(4, 1));
    spec.stopDate = 8;
    std::vector<uint8_t> unit = BuildSpuUnit(spec);
    Spu().TimeBase = [] { return 10.2; };
    SpuAddPacket(unit.data(), int(unit.size()));
    Picture p = MakePicture(0);
    std::fill(p.y.begin(), p.y.end(), 0);
    std::vector<int> blended;
    for (int n = 0; n < 20; ++n) {
        Engine().SubpictureStream = n == 7 ? -1 : 0;  // no stream chosen: never blended
        Output(p, n);
        QueuedFrame f;
        FrameQueuePop(f);
        if (f.Y[10 * W + 8] != 0)
            blended.push_back(n);  // rows 4 and 5 moved down to 10 by the margin
    }
    std::vector<int> expect;
    for (int n = 0; n < 20; ++n) {
        double t = 10.0 + n / 25.0;
        if (n != 7 && t >= 10.2 && t <= 10.2 + 8 / 88.0 + 0.3)
            expect.push_back(n);
    }
    EXPECT_EQ(blended, expect);
    EXPECT_FALSE(expect.empty());
}

// Units read after their pictures were queued (the multiplexer's video lead)
// still reach those pictures, each in its own window: a later unit does not
// replace an earlier one whose frames are still queued.
TEST_F(FrameStoreTest, SubtitleUnitsReadAfterTheirPicturesAreBlendedAtDelivery)
{
    FrameStore().Hooks.PictureTime = PictureTimeAt;
    g_pictureTimeBase = 10.0;
    Engine().SubpictureStream = 0;
    ASSERT_EQ(SpuAllocOverlay(), 1);
    Picture p = MakePicture(0);
    std::fill(p.y.begin(), p.y.end(), 0);
    for (int n = 0; n < 20; ++n)
        Output(p, n);  // 10.0 .. 10.76 s
    // Unit A at x 0 from 10.1 s to 10.1 + 4/88 + 0.3 s; unit B at x 16 from 10.5 s on.
    SpuUnitSpec a;
    a.x = 0;
    a.y = 4;
    a.rows.assign(2, std::vector<uint8_t>(4, 1));
    a.stopDate = 4;
    SpuUnitSpec b = a;
    b.x = 16;
    b.stopDate = -1;
    const std::vector<uint8_t> unitA = BuildSpuUnit(a), unitB = BuildSpuUnit(b);
    Spu().TimeBase = [] { return 10.1; };
    SpuAddPacket(unitA.data(), int(unitA.size()));
    Spu().TimeBase = [] { return 10.5; };
    SpuAddPacket(unitB.data(), int(unitB.size()));
    std::string got, want;
    for (int n = 0; n < 20; ++n) {
        QueuedFrame f;
        ASSERT_EQ(FrameQueuePop(f), 1);
        got += f.Y[10 * W + 0] != 0 ? 'A' : f.Y[10 * W + 16] != 0 ? 'B' : '.';
        const double t = 10.0 + n / 25.0;
        want += t >= 10.5 ? 'B' : (t >= 10.1 && t <= 10.1 + 4 / 88.0 + 0.3) ? 'A' : '.';
    }
    EXPECT_EQ(got, want);
}

// More units than can be kept: the one that started first gives way, the
// others still show in their windows, and nothing is read or kept beyond the
// slots (the sanitizers watch).
TEST_F(FrameStoreTest, SubtitleUnitsKeptAreBounded)
{
    ASSERT_EQ(SpuAllocOverlay(), 1);
    const int units = kSpuPendingUnits + 2;
    static double base;
    for (int i = 0; i < units; ++i) {
        SpuUnitSpec spec;
        spec.x = 4 * i;  // one column block per unit
        spec.y = 4;
        spec.rows.assign(2, std::vector<uint8_t>(2, 1));
        spec.stopDate = 44;  // half a second, + 0.3 s
        base = 10.0 + i;
        Spu().TimeBase = [] { return base; };
        const std::vector<uint8_t> unit = BuildSpuUnit(spec);
        SpuAddPacket(unit.data(), int(unit.size()));
    }
    std::string got;
    std::vector<uint8_t> y(W * H), u(W * H / 4), v(W * H / 4);
    for (int i = 0; i < units; ++i) {
        std::fill(y.begin(), y.end(), 0);
        const bool blended = SpuBlendAt(10.25 + i, y.data(), u.data(), v.data(), W, H);
        got += blended && y[10 * W + 4 * i] != 0 ? char('0' + i) : '.';
    }
    // Unit 0 gave way to the last unit: the slots keep the units before it, the overlay holds it.
    std::string want(units, '.');
    for (int i = units - 1 - kSpuPendingUnits; i < units; ++i)
        want[i] = char('0' + i);
    EXPECT_EQ(got, want);
}

// A frame the application holds keeps its planes while later pictures are
// queued and handed out; a frame delivered twice is held twice. Released for
// the last time, its block serves the next picture.
TEST_F(FrameStoreTest, HeldFrameKeepsItsPlanesUntilReleased)
{
    Output(MakePicture(10), 0);
    QueuedFrame held;
    ASSERT_EQ(FrameQueuePop(held), 1);
    ASSERT_EQ(FrameHold(held), 1);
    ASSERT_EQ(FrameHold(held), 1);  // delivered again, as a repeat for the output rate
    auto queueAndTake = [&](int n) {
        Output(MakePicture(20 + n), n);
        QueuedFrame f;
        EXPECT_EQ(FrameQueuePop(f), 1);
        return f.Y;
    };
    for (int n = 1; n < 6; ++n)
        EXPECT_NE(queueAndTake(n), held.Y) << n;
    FrameRelease(held, true);
    for (int n = 6; n < 9; ++n)
        EXPECT_NE(queueAndTake(n), held.Y) << "still held once: " << n;
    EXPECT_EQ(held.Y[W * 2], 10 + 4 * 2);
    EXPECT_EQ(held.U[0], 110);
    EXPECT_EQ(held.V[W / 2], 164);
    FrameRelease(held, true);
    EXPECT_EQ(queueAndTake(9), held.Y) << "the released block is reused";
    QueuedFrame none;
    EXPECT_EQ(FrameHold(none), 0);
    FrameRelease(none, true);
}

// A held frame outlives closing (what EngineClose frees) and is freed when
// released (LeakSanitizer watches).
TEST_F(FrameStoreTest, HeldFrameOutlivesClose)
{
    for (int n = 0; n < 3; ++n)
        Output(MakePicture(n), n);
    QueuedFrame held;
    ASSERT_EQ(FrameQueuePop(held), 1);
    ASSERT_EQ(FrameHold(held), 1);
    FreeFrameQueue();
    FreeCurrentFrame();
    FreeSpareBlocks(FrameStore());
    EXPECT_TRUE(PictureBlocks().spare.empty());
    EXPECT_EQ(held.Y[0], 0);
    EXPECT_EQ(held.Y[W * (H - 1)], 4 * (H - 1));
    FrameRelease(held, false);
    EXPECT_TRUE(PictureBlocks().spare.empty());
}

TEST_F(FrameStoreTest, OpeningAgainFreesWhatWasHeld)
{
    FrameStore().Deinterlace = 1;
    ASSERT_EQ(SpuAllocOverlay(), 1);
    for (int round = 0; round < 10; ++round) {
        for (int n = 0; n < 5; ++n)
            Output(MakePicture(n), n);
        QueuedFrame f;
        FrameQueuePop(f);
        ClearFrameQueue();  // what opening does: nothing held survives (LeakSanitizer watches)
        EXPECT_EQ(FrameStore().Queue.Count, 0);
        EXPECT_EQ(FrameStore().CurrentFrame.Y, nullptr);
        ASSERT_EQ(SpuAllocOverlay(), 1);
    }
    FreeFrameQueue();
    EXPECT_EQ(Spu().Overlay.Alpha, nullptr);
    EXPECT_EQ(FrameStore().History[0], nullptr);
}

}  // namespace
