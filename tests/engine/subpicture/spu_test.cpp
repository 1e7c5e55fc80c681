// Subpicture decoder: units encoded here and by spumux decode to their
// bitmaps, display windows and colours; the blend keeps subtitles inside the
// frame; hostile units never read or write out of bounds (ASan/UBSan).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/disc/title.h"
#include "engine/output/frame_store.h"
#include "engine/subpicture/spu.h"
#include "tests/support/spu_units.h"

namespace {

double g_timeBase = 0;
double TestTimeBase() { return g_timeBase; }

class SpuTest : public ::testing::Test {
protected:
    static constexpr int W = 96;
    static constexpr int H = 64;
    void SetUp() override { Prepare(W, H); }
    void TearDown() override
    {
        SpuReset();
        FrameStoreReset();
        EngineTitleTable().Titles.clear();
    }
    void Prepare(int w, int h)
    {
        SpuReset();
        FrameStoreReset();
        FrameStoreSetGeometry(w, h, 1);
        ASSERT_EQ(SpuAllocOverlay(), 1);
        g_timeBase = 0;
        Spu().TimeBase = TestTimeBase;
        // Title palette: entry i has Y 10 i + 5, Cr 100 + i, Cb 200 - i.
        EngineTitleTable().Titles.assign(1, TitleInfo{});
        for (int i = 0; i < 16; ++i)
            EngineTitleTable().Titles[0].Palette[i] = {uint8_t(10 * i + 5), uint8_t(100 + i), uint8_t(200 - i)};
        Spu().SubColor = 1;
        Spu().TitleIndex = 0;
    }
    static void Add(const std::vector<uint8_t>& bytes) { SpuAddPacket(bytes.data(), static_cast<int>(bytes.size())); }
    static std::vector<std::vector<uint8_t>> RandomRows(int w, int h, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(w));
        // Runs of random lengths, some long enough for every code size.
        for (auto& row : rows) {
            int x = 0;
            while (x < w) {
                int run = std::uniform_int_distribution<int>(1, rng() % 4 == 0 ? 80 : 6)(rng);
                uint8_t k = static_cast<uint8_t>(rng() % 4);
                for (int i = 0; i < run && x < w; ++i)
                    row[x++] = k;
            }
        }
        return rows;
    }
    // Checks the overlay against a bitmap at (x, y) under colour word 0x3210 and the given contrasts.
    static void ExpectBitmap(const SpuUnitSpec& spec)
    {
        const SubpictureOverlay& o = Spu().Overlay;
        int h = static_cast<int>(spec.rows.size()), w = static_cast<int>(spec.rows[0].size());
        int first = H, last = -1;
        for (int fy = 0; fy < o.Height; ++fy)
            for (int fx = 0; fx < o.Width; ++fx) {
                std::size_t at = std::size_t(fy) * o.Width + fx;
                int r = fy - spec.y, c = fx - spec.x;
                if (r < 0 || r >= h || c < 0 || c >= w) {
                    ASSERT_EQ(o.Alpha[at], 0) << "outside the area at " << fx << "," << fy;
                    continue;
                }
                int k = spec.rows[r][c];
                int contrast = (spec.contrast >> (4 * k)) & 15;
                int entry = (spec.color >> (4 * k)) & 15;
                ASSERT_EQ(o.Alpha[at], contrast * 16) << fx << "," << fy;
                ASSERT_EQ(o.Y[at], 10 * entry + 5) << fx << "," << fy;
                ASSERT_EQ(o.V[at], 100 + entry);
                ASSERT_EQ(o.U[at], 200 - entry);
                if (contrast) {
                    first = std::min(first, fy);
                    last = std::max(last, fy);
                }
            }
        EXPECT_EQ(o.FirstVisibleRow, first);
        EXPECT_EQ(o.LastVisibleRow, last);
    }
};

TEST_F(SpuTest, UnitsDecodeToTheirBitmaps)
{
    // Odd sizes, both line endings, every code length, areas touching the frame's corners.
    struct Case {
        int x, y, w, h;
        bool fillToEnd;
        uint16_t contrast;
    } cases[] = {
        {3, 5, 37, 11, false, 0xFFF0},  {3, 5, 37, 11, true, 0xF8A0}, {0, 0, 96, 1, true, 0x1234},
        {59, 53, 37, 11, true, 0xFFFF}, {10, 2, 1, 2, false, 0xFFF0}, {0, 0, 96, 64, true, 0xFFF0},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.x) + "," +
                     std::to_string(c.y));
        SpuUnitSpec spec;
        spec.x = c.x;
        spec.y = c.y;
        spec.rows = RandomRows(c.w, c.h, seed++);
        spec.fillToEnd = c.fillToEnd;
        spec.contrast = c.contrast;
        spec.stopDate = 100;
        Add(BuildSpuUnit(spec));
        ExpectBitmap(spec);
    }
}

TEST_F(SpuTest, UnitsAreGatheredAcrossPackets)
{
    SpuUnitSpec a;
    a.rows = RandomRows(20, 6, 9);
    a.stopDate = 10;
    SpuUnitSpec b = a;
    b.x = 30;
    b.rows = RandomRows(13, 7, 10);
    auto ua = BuildSpuUnit(a), ub = BuildSpuUnit(b);
    // Unit a in three pieces: decoded only when its last byte arrives.
    std::size_t third = ua.size() / 3;
    SpuAddPacket(ua.data(), 2);  // not even the header complete
    SpuAddPacket(ua.data() + 2, int(third) - 2);
    SpuAddPacket(ua.data() + third, int(third));
    EXPECT_EQ(Spu().UnitsDecoded, 0);
    // The rest of a and the start of b in one packet: a decodes, b's bytes begin the buffer.
    std::vector<uint8_t> joined(ua.begin() + 2 * third, ua.end());
    joined.insert(joined.end(), ub.begin(), ub.begin() + 5);
    Add(joined);
    EXPECT_EQ(Spu().UnitsDecoded, 1);
    ExpectBitmap(a);
    EXPECT_EQ(Spu().FillCount, 5);
    SpuAddPacket(ub.data() + 5, int(ub.size()) - 5);
    EXPECT_EQ(Spu().UnitsDecoded, 2);
    ExpectBitmap(b);
    // Two whole units in one packet both decode.
    std::vector<uint8_t> both = ub;
    both.insert(both.end(), ua.begin(), ua.end());
    Add(both);
    EXPECT_EQ(Spu().UnitsDecoded, 4);
    ExpectBitmap(a);
    // A seek empties the buffer: a partly received unit is dropped.
    SpuAddPacket(ub.data(), 10);
    ASSERT_EQ(SpuAllocOverlay(), 1);
    Add(ua);
    EXPECT_EQ(Spu().UnitsDecoded, 5);
    ExpectBitmap(a);
}

TEST_F(SpuTest, DisplayWindowFromControlDates)
{
    SpuUnitSpec spec;
    spec.rows = RandomRows(8, 4, 3);
    spec.startDate = 0;
    spec.stopDate = 300;
    g_timeBase = 12.5;
    Add(BuildSpuUnit(spec));
    const SubpictureOverlay& o = Spu().Overlay;
    EXPECT_DOUBLE_EQ(o.StartTime, 12.5);
    EXPECT_NEAR(o.StopTime - o.StartTime, 300 / 88.0 + 0.3, 1e-9);  // about 3.71 s
    EXPECT_FALSE(SpuOverlayShows(12.49));
    EXPECT_TRUE(SpuOverlayShows(12.5));
    EXPECT_TRUE(SpuOverlayShows(16.0));
    EXPECT_FALSE(SpuOverlayShows(16.3));
    // A start date moves the start; one control sequence shows until the next unit.
    spec.startDate = 44;
    spec.stopDate = -1;
    g_timeBase = 1.0;
    Add(BuildSpuUnit(spec));
    EXPECT_DOUBLE_EQ(o.StartTime, 1.5);
    EXPECT_TRUE(SpuOverlayShows(1.5));
    EXPECT_TRUE(SpuOverlayShows(1e6));
    EXPECT_FALSE(SpuOverlayShows(1.4));
}

TEST_F(SpuTest, BuiltInPaletteIsBlackAndWhite)
{
    Spu().SubColor = 0;
    SpuUnitSpec spec;
    spec.rows = {{0, 1, 2, 3}};
    spec.color = 0x0A05;  // pixel values 0..3 -> entries 5, 0, 10, 0
    spec.contrast = 0x7F3F;
    Add(BuildSpuUnit(spec));
    const SubpictureOverlay& o = Spu().Overlay;
    const uint8_t y[4] = {255, 0, 255, 0}, a[4] = {15 * 16, 3 * 16, 15 * 16, 7 * 16};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(o.Y[k], y[k]) << k;
        EXPECT_EQ(o.U[k], 128);
        EXPECT_EQ(o.V[k], 128);
        EXPECT_EQ(o.Alpha[k], a[k]) << k;
    }
    // SubColor set but no such title: all entries zero, nothing out of range.
    Spu().SubColor = 1;
    Spu().TitleIndex = 7;
    Add(BuildSpuUnit(spec));
    EXPECT_EQ(o.Y[0], 0);
}

TEST_F(SpuTest, RunPastTheRightEdgeIsCutAndSkippedOnTheNextLine)
{
    // Area 4 wide, 4 high; top field: a run of 6 of value 1, then a run of 2
    // of value 2, then end of line; the run's last 2 pixels are skipped on row 2.
    std::vector<uint8_t> unit = {0,    0,   0, 0, 0x19, 0xA0, 0x00, 0x00,  // 6x1, 2x2, fill-to-end 0, pad
                                 0x00, 0x00};                              // bottom field: fill row 1 with 0
    int control = static_cast<int>(unit.size());
    std::vector<uint8_t> seq = {0,
                                0,
                                uint8_t(control >> 8),
                                uint8_t(control),
                                0x01,
                                0x03,
                                0x32,
                                0x10,
                                0x04,
                                0xFF,
                                0xF0,
                                0x05,
                                0x00,
                                0x00,
                                0x03,
                                0x00,
                                0x00,
                                0x03,
                                0x06,
                                0x00,
                                0x04,
                                0x00,
                                0x08,
                                0xFF};
    unit.insert(unit.end(), seq.begin(), seq.end());
    unit[1] = static_cast<uint8_t>(unit.size());
    unit[3] = static_cast<uint8_t>(control);
    Add(unit);
    const SubpictureOverlay& o = Spu().Overlay;
    const uint8_t row0[4] = {16 * 15, 16 * 15, 16 * 15, 16 * 15};
    const uint8_t row2[4] = {0, 0, 16 * 15, 16 * 15};  // skipped, skipped, then the 2-run of value 2
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(o.Alpha[c], row0[c]) << c;
        EXPECT_EQ(o.Y[c], 15) << c;
        EXPECT_EQ(o.Alpha[2 * W + c], row2[c]) << c;
        EXPECT_EQ(o.Alpha[W + c], 0);
    }
    EXPECT_EQ(o.Y[2 * W + 2], 25);
}

TEST_F(SpuTest, ChangeColorCommandIsSkippedBySize)
{
    SpuUnitSpec spec;
    spec.x = 4;
    spec.y = 4;
    spec.rows = RandomRows(9, 5, 21);
    spec.stopDate = 50;
    // Command 7 with 4 bytes of data that would read as an area and an end.
    spec.extraCommands = {0x07, 0x00, 0x06, 0x05, 0x03, 0xFF, 0xFF};
    Add(BuildSpuUnit(spec));
    ExpectBitmap(spec);
}

// Blends an overlay drawn in rows [top, top + rows) onto a black frame and
// returns the first and last frame rows that changed.
std::pair<int, int> BlendedRows(int top, int rows, int subOffset, int w, int h)
{
    SpuUnitSpec spec;
    spec.y = top;
    spec.rows.assign(rows, std::vector<uint8_t>(8, 1));
    Spu().SubOffset = subOffset;
    std::vector<uint8_t> unit = BuildSpuUnit(spec);
    SpuAddPacket(unit.data(), int(unit.size()));
    std::vector<uint8_t> y(std::size_t(w) * h, 0), u(std::size_t(w / 2) * (h / 2), 128), v(u);
    SpuBlendOverlay(y.data(), u.data(), v.data());
    int first = -1, last = -1;
    for (int r = 0; r < h; ++r)
        if (y[std::size_t(r) * w] != 0) {
            if (first < 0)
                first = r;
            last = r;
        }
    return {first, last};
}

TEST_F(SpuTest, OffsetRuleKeepsSubtitlesInsideTheFrame)
{
    Prepare(64, 576);
    const int h = 576;
    struct Case {
        int top, rows, subOffset, first, last;
    } cases[] = {
        {h - 8, 8, 0, h - 17, h - 10},    // drawn in the last rows: moved up to end at H - 10
        {h - 47, 8, 20, h - 27, h - 20},  // SubOffset 20 moves down by 20
        {h - 47, 8, 40, h - 17, h - 10},  // SubOffset 40 stops at H - 10
        {2, 8, 0, 10, 17},                // too high: moved down to row 10
        {300, 8, -400, 10, 17},           // a large negative offset stops at row 10
        {0, 576, 0, 10, h - 1},           // taller than the frame: top limit wins, clipped at the bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("top " + std::to_string(c.top) + " offset " + std::to_string(c.subOffset));
        auto [first, last] = BlendedRows(c.top, c.rows, c.subOffset, 64, h);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST_F(SpuTest, BlendWeightsAndChromaSamples)
{
    SpuUnitSpec spec;
    spec.x = 4;
    spec.y = 20;
    spec.rows.assign(4, std::vector<uint8_t>(6, 1));
    spec.color = 0x00F0;     // value 1 -> entry 15: Y 155, Cr 115, Cb 185
    spec.contrast = 0x00F0;  // contrast 15: 240/255
    Add(BuildSpuUnit(spec));
    std::vector<uint8_t> y(W * H, 100), u(W / 2 * H / 2, 50), v(W / 2 * H / 2, 60);
    SpuBlendOverlay(y.data(), u.data(), v.data());
    const float f = 240.0f / 255.0f;
    EXPECT_EQ(y[20 * W + 4], static_cast<uint8_t>(f * 155 + (1.0f - f) * 100));
    EXPECT_EQ(y[20 * W + 3], 100);
    EXPECT_EQ(y[24 * W + 4], 100);
    // Chroma rows 10 and 11, columns 2 to 4.
    for (int cr = 9; cr <= 12; ++cr)
        for (int cc = 1; cc <= 5; ++cc) {
            bool inside = cr >= 10 && cr <= 11 && cc >= 2 && cc <= 4;
            EXPECT_EQ(u[cr * (W / 2) + cc], inside ? static_cast<uint8_t>(f * 185 + (1.0f - f) * 50) : 50)
                << cr << "," << cc;
            EXPECT_EQ(v[cr * (W / 2) + cc], inside ? static_cast<uint8_t>(f * 115 + (1.0f - f) * 60) : 60);
        }
    // A frame store of another size gets no blend (the overlay is of the old size).
    FrameStoreSetGeometry(W * 2, H, 1);
    std::vector<uint8_t> big(2 * W * H, 100), bu(W * H / 2, 50), bv(W * H / 2, 60);
    SpuBlendOverlay(big.data(), bu.data(), bv.data());
    EXPECT_EQ(big[20 * 2 * W + 4], 100);
}

// Hostile units: each must decode without reading beyond the unit or writing
// beyond the overlay (ASan/UBSan watch), and leave the decoder usable.
TEST_F(SpuTest, HostileUnitsStayInBounds)
{
    SpuUnitSpec good;
    good.x = 2;
    good.y = 3;
    good.rows = RandomRows(11, 7, 5);
    good.stopDate = 20;
    const std::vector<uint8_t> base = BuildSpuUnit(good);
    const int control = (base[2] << 8) | base[3];
    auto word = [](std::vector<uint8_t>& u, int at, int value) {
        u[at] = uint8_t(value >> 8);
        u[at + 1] = uint8_t(value);
    };
    // Positions inside the first control sequence (see BuildSpuUnit).
    const int areaAt = control + 4 + 1 + 3 + 3 + 1;
    const int offsetsAt = areaAt + 6 + 1;
    const int secondAt = control + 24;
    struct Case {
        const char* name;
        std::vector<uint8_t> unit;
        bool decodes;  // counted as a decoded unit
    };
    std::vector<Case> cases;
    auto mutate = [&](const char* name, bool decodes, auto change) {
        std::vector<uint8_t> u = base;
        change(u);
        cases.push_back({name, u, decodes});
    };
    mutate("control offset past the end", false, [&](auto& u) { word(u, 2, 0xFFF0); });
    mutate("control offset inside the header", false, [&](auto& u) { word(u, 2, 2); });
    mutate("control offset at the last byte", false, [&](auto& u) { word(u, 2, int(u.size()) - 1); });
    mutate("field offsets past the end", true, [&](auto& u) {
        word(u, offsetsAt, 0xFFFF);
        word(u, offsetsAt + 2, int(u.size()));
    });
    mutate("field offsets into the control data", true, [&](auto& u) {
        word(u, offsetsAt, control);
        word(u, offsetsAt + 2, int(u.size()) - 1);
    });
    mutate("area as large as the coordinates allow", true, [&](auto& u) {
        u[areaAt] = 0x00;
        u[areaAt + 1] = 0x0F;
        u[areaAt + 2] = 0xFF;
        u[areaAt + 3] = 0x00;
        u[areaAt + 4] = 0x0F;
        u[areaAt + 5] = 0xFF;
    });
    mutate("area starting beyond the frame", true, [&](auto& u) {
        u[areaAt] = 0xFF;
        u[areaAt + 1] = 0xFF;
        u[areaAt + 2] = 0xFF;
        u[areaAt + 3] = 0xFF;
        u[areaAt + 4] = 0xFF;
        u[areaAt + 5] = 0xFF;
    });
    mutate("area with x2 before x1", true, [&](auto& u) {
        u[areaAt + 2] = 0;
        u[areaAt + 1] = 0x10;
    });
    mutate("second sequence linked back to the first", true, [&](auto& u) { word(u, secondAt + 2, control); });
    mutate("first sequence linked to itself after a longer unit", true,
           [&](auto& u) { word(u, control + 2, control); });
    mutate("link past the end", true, [&](auto& u) { word(u, control + 2, 0xFFFE); });
    mutate("command 7 with a size beyond the unit", true, [&](auto& u) { u[control + 4] = 0x07; });
    mutate("no end command before the unit ends", true, [&](auto& u) {
        for (std::size_t i = control + 4; i < u.size(); ++i)
            u[i] = 0x01;
    });
    mutate("pixel data of endless long runs", true, [&](auto& u) {
        for (int i = 4; i < control; ++i)
            u[i] = 0x03;  // 4-nibble codes of run 0x303 >> 2 ...
    });
    // Unit sizes: zero, below the header, one more than given.
    cases.push_back({"zero unit size", {0, 0, 0, 0, 1, 2, 3}, false});
    cases.push_back({"unit size 3", {0, 3, 0, 0}, false});
    cases.push_back({"unit size 4", {0, 4, 0, 4}, false});
    cases.push_back({"control sequence cut after its date", {0, 6, 0, 4, 0, 0}, false});
    cases.push_back({"sequence without commands", {0, 8, 0, 4, 0, 0, 0, 4}, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SpuAllocOverlay(), 1);
        int before = Spu().UnitsDecoded;
        Add(c.unit);
        EXPECT_EQ(Spu().UnitsDecoded - before, c.decodes ? 1 : 0);
        std::vector<uint8_t> y(W * H, 0), u(W * H / 4, 128), v(W * H / 4, 128);
        SpuBlendOverlay(y.data(), u.data(), v.data());
        // The decoder goes on: the good unit decodes as before.
        ASSERT_EQ(SpuAllocOverlay(), 1);
        Add(base);
        ExpectBitmap(good);
    }
    // A unit announced longer than what ever arrives is held, never read beyond,
    // and the buffer does not overflow however much more comes.
    ASSERT_EQ(SpuAllocOverlay(), 1);
    std::vector<uint8_t> truncated = base;
    word(truncated, 0, 0xFFFF);
    Add(truncated);
    std::vector<uint8_t> filler(40000, 0x55);
    Add(filler);
    Add(filler);
    EXPECT_LE(Spu().FillCount, kSpuUnitBufferSize);
}

TEST_F(SpuTest, RandomBytesNeverEscapeTheBuffers)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes(1 + rng() % 3000);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        // Plausible headers half of the time, so the walk gets past them.
        if (round % 2) {
            int size = int(bytes.size());
            bytes[0] = uint8_t(size >> 8);
            bytes[1] = uint8_t(size);
            int control = 4 + int(rng() % size);
            bytes[2] = uint8_t(control >> 8);
            bytes[3] = uint8_t(control);
        }
        Add(bytes);
        std::vector<uint8_t> y(W * H), u(W * H / 4), v(W * H / 4);
        SpuBlendOverlay(y.data(), u.data(), v.data());
    }
    SUCCEED();
}

std::string FixturePath(const char* name)
{
    const char* env = std::getenv("KESTOMAR_FIXTURES");
    return std::string(env && *env ? env : KESTOMAR_FIXTURES) + "/" + name;
}

TEST_F(SpuTest, SpumuxSubtitleDecodesToItsImage)
{
    const std::string mpg = FixturePath("spu_sub.mpg"), rgba = FixturePath("spu_image.rgba");
    std::ifstream imageFile(rgba, std::ios::binary);
    ASSERT_TRUE(imageFile) << "fixture missing: " << rgba << " (made by tests/fixtures/parts/spu.sh)";
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(imageFile)), std::istreambuf_iterator<char>());
    const int iw = 101, ih = 50, ix = 200, iy = 400;
    ASSERT_EQ(image.size(), std::size_t(iw) * ih * 4);
    std::vector<SpuPacket> packets = ReadSpuPackets(mpg);
    ASSERT_FALSE(packets.empty()) << "no subpicture packets in " << mpg;

    Prepare(720, 576);
    int64_t pts = -1;
    for (const SpuPacket& p : packets) {
        ASSERT_EQ(p.subId, 0x20);
        if (p.pts >= 0)
            pts = p.pts;
        g_timeBase = pts / 90000.0;
        Add(p.payload);
    }
    ASSERT_EQ(Spu().UnitsDecoded, 1);
    const SubpictureOverlay& o = Spu().Overlay;
    // Shown from its time stamp for the 0.6 s that spumux was given, plus 0.3 s;
    // ffmpeg's dvdsub decoder gives the same time stamp and display times.
    std::ifstream probe(FixturePath("spu_sub.ffprobe"));
    ASSERT_TRUE(probe) << "fixture missing: spu_sub.ffprobe";
    std::map<std::string, double> ff;
    for (std::string line; std::getline(probe, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            ff[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
    ASSERT_EQ(ff.count("pts"), 1u);
    EXPECT_NEAR(o.StartTime, ff["pts"] / 1e6 + ff["start_display_time"] / 1000, 1e-6);
    EXPECT_NEAR(o.StopTime - 0.3, ff["pts"] / 1e6 + ff["end_display_time"] / 1000, 0.002);
    EXPECT_NEAR(o.StopTime - o.StartTime, 0.6 + 0.3, 1.5 / 88);

    // Each colour of the image maps to one palette entry; transparent pixels
    // have alpha 0 and opaque ones contrast 15. Entries are told apart by the
    // test palette's luma (10 i + 5).
    std::map<uint32_t, int> entryOfColour;
    int opaque = 0;
    for (int fy = 0; fy < 576; ++fy)
        for (int fx = 0; fx < 720; ++fx) {
            std::size_t at = std::size_t(fy) * 720 + fx;
            int r = fy - iy, c = fx - ix;
            bool inside = r >= 0 && r < ih && c >= 0 && c < iw;
            const uint8_t* px = inside ? &image[(std::size_t(r) * iw + c) * 4] : nullptr;
            if (!inside || px[3] == 0) {
                ASSERT_EQ(o.Alpha[at], 0) << fx << "," << fy;
                continue;
            }
            ASSERT_EQ(o.Alpha[at], 240) << fx << "," << fy;
            ++opaque;
            uint32_t colour = (px[0] << 16) | (px[1] << 8) | px[2];
            int entry = (o.Y[at] - 5) / 10;
            auto [it, added] = entryOfColour.emplace(colour, entry);
            ASSERT_EQ(it->second, entry) << "colour " << std::hex << colour << " at " << std::dec << fx << "," << fy;
        }
    EXPECT_EQ(entryOfColour.size(), 3u);
    std::map<int, int> colourOfEntry;
    for (auto [colour, entry] : entryOfColour)
        EXPECT_TRUE(colourOfEntry.emplace(entry, colour).second);
    EXPECT_GT(opaque, iw * ih / 2);
    EXPECT_EQ(o.FirstVisibleRow, iy);
    EXPECT_EQ(o.LastVisibleRow, iy + ih - 1);
}

}  // namespace
