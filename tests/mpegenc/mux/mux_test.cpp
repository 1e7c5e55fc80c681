// The multiplexer on synthetic streams (pictures and layer II frames whose
// sizes and times the test chooses), read back by the test's own program
// stream walker: the sector layout of both types, the rates, short packets,
// units smaller than a packet consumed to the byte with every I-picture's
// sector recorded, a stream that ends before the other, full queues, bytes
// after the last unit, refused settings, failed writes that leave the user's
// file alone, and the SVCD scan-offset pass on its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "mpegenc/audio/audio_enc.h"
#include "mpegenc/mux/mux.h"
#include "mpegenc/video/video_encoder.h"
#include "tests/support/mux_checks.h"
#include "tests/support/recording_host.h"
#include "tests/support/tool_capture.h"

namespace {

constexpr int64_t kFrameTicks = 27000000 / 25;
constexpr int64_t kAudioFrameTicks = 1152LL * 27000000 / 44100;

void PutBytes(BitWriter& w, const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        BitWriterPut(w, b, 8);
}

// A coded picture as the walker reads it: sequence and GOP headers before an
// I-picture, the picture start code with its temporal reference and type,
// filler that holds no start code.
std::vector<uint8_t> PictureBytes(int type, uint32_t length, int temporalReference)
{
    std::vector<uint8_t> b;
    if (type == 1)
        b = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0, 0, 1, 0xB8, 0, 8, 0, 0};
    const int tr = temporalReference & 0x3FF;
    const std::vector<uint8_t> picture = {0, 0, 1, 0, uint8_t(tr >> 2), uint8_t((tr & 3) << 6 | type << 3), 0xFF, 0xF8};
    b.insert(b.end(), picture.begin(), picture.end());
    // The scan information an SVCD I-picture carries, with the placeholders.
    const std::vector<uint8_t> scan = {0, 0,    1,    0xB2, 0x10, 0x0E, 0, 0x80, 0x80,
                                       0, 0x80, 0x80, 0,    0x80, 0x80, 0, 0x80, 0x80};
    if (type == 1)
        b.insert(b.end(), scan.begin(), scan.end());
    if (b.size() < length)
        b.resize(length, 0x55);
    return b;
}

// A layer II frame header (44.1 kHz, 224 kbit/s, stereo) and filler.
std::vector<uint8_t> AudioFrameBytes(bool padded)
{
    std::vector<uint8_t> b = {0xFF, 0xFD, uint8_t(0xB0 | (padded ? 2 : 0)), 0x04};
    b.resize(731 + (padded ? 1 : 0), 0x55);
    return b;
}

// Feeds the multiplexer as the MPEG writer does: one picture at a time with
// the audio frames due by then, MuxFeed after each, MuxFlush at the end.
struct Synthetic {
    int pictures = 125;        // 5 s at 25 Hz
    double audioSeconds = -1;  // -1: as long as the pictures
    std::function<uint32_t(int, int)> size = [](int, int pictureType) -> uint32_t {
        return pictureType == 1 ? 12000 : pictureType == 2 ? 6000 : 4800;
    };
    std::function<int(int)> type = [](int i) { return i % 15 == 0 ? 1 : i % 3 == 0 ? 2 : 3; };
    std::vector<uint32_t> videoLengths;  // as queued
    uint64_t audioBytes = 0;
    int audioFrames = 0;
    int paddingLag = 0;
};

class MuxStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = MakeTempFolder("kestomar_mux");
        ASSERT_FALSE(folder.empty());
        ASSERT_TRUE(BitWriterInit(video));
        ASSERT_TRUE(BitWriterInit(audio));
        HostClearLastError();
    }
    void TearDown() override
    {
        MuxAbandon();
        MuxSetFileIo({});
        BitWriterFree(video);
        BitWriterFree(audio);
        RemoveTempFolder(folder);
    }

    void Configure(MuxType type, const std::string& name = "film.mpg")
    {
        MuxSettings& s = MuxConfig();
        s = MuxSettings{};
        MuxPreset(s, type);
        s.videoBitRate = type == kMuxVcd ? 1150000 : 2500000;
        s.audioBitrateIndex = 11;
        s.rateFactor = 1.014;
        s.frameRateCode = 3;
        s.path = folder + "/" + name;
        s.video = &video;
        s.audio = &audio;
    }

    void QueueAudioUntil(Synthetic& syn, int64_t ticks)
    {
        const int64_t end =
            syn.audioSeconds < 0 ? int64_t(syn.pictures) * kFrameTicks : int64_t(syn.audioSeconds * 27e6);
        while (int64_t(syn.audioFrames) * kAudioFrameTicks < std::min(ticks, end)) {
            // Padding keeps 224 kbit/s at 44.1 kHz: 731.43 bytes a frame.
            syn.paddingLag += 43;
            const bool padded = syn.paddingLag >= 100;
            if (padded)
                syn.paddingLag -= 100;
            const std::vector<uint8_t> frame = AudioFrameBytes(padded);
            PutBytes(audio, frame);
            // Exact times: a minute of frames kAudioFrameTicks apart drifts a tick from 44.1 kHz.
            AudioUnit unit{uint32_t(frame.size()), kFrameTicks + int64_t(syn.audioFrames) * 1152 * 27000000 / 44100};
            ASSERT_EQ(MuxQueueAudioUnit(unit), 1);
            syn.audioBytes += frame.size();
            syn.audioFrames++;
        }
    }

    // Returns MuxFlush's result (0 on a failure along the way).
    int Run(Synthetic& syn)
    {
        EXPECT_EQ(MuxInit(), 1);
        int ok = 1;
        for (int i = 0; i < syn.pictures && ok; ++i) {
            const int type = syn.type(i);
            const std::vector<uint8_t> bytes = PictureBytes(type, syn.size(i, type), i % 1024);
            PutBytes(video, bytes);
            VideoUnit unit;
            unit.length = uint32_t(bytes.size());
            unit.pictureType = type;
            unit.dts = i * kFrameTicks;
            unit.pts = type == 3 ? unit.dts : unit.dts + kFrameTicks;
            EXPECT_EQ(MuxQueueVideoUnit(unit), 1);
            syn.videoLengths.push_back(unit.length);
            QueueAudioUntil(syn, (i + 1) * kFrameTicks);
            ok = MuxFeed();
        }
        if (syn.audioSeconds > 0)
            QueueAudioUntil(syn, std::numeric_limits<int64_t>::max());
        return ok ? MuxFlush() : 0;
    }

    PsWalk Walk(const std::string& name = "film.mpg") { return WalkProgramStream(ReadWholeFile(folder + "/" + name)); }

    std::vector<std::string> FolderNames()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    RecordingHost host;
    std::string folder;
    BitWriter video, audio;
};

bool ShownText(const RecordingHost& host, const std::string& text)
{
    for (const RecordedBox& b : host.boxes)
        if (b.text == text)
            return true;
    return false;
}

// ------------------------------------------------------------ time stamps

TEST(MuxTimeStamp, TicksBecomeTheThirtyThreeBitBaseAndExtension)
{
    const struct {
        int64_t ticks;
        bool mpeg2;
        uint32_t bit32, low, extension;
    } cases[] = {
        {0, true, 0, 0, 0},
        {299, true, 0, 0, 299},
        {299, false, 0, 0, 0},
        {300, true, 0, 1, 0},
        {(int64_t(1) << 32) * 300, true, 1, 0, 0},
        {(int64_t(1) << 32) * 300 + 301, true, 1, 1, 1},
        {((int64_t(1) << 33) - 1) * 300 + 299, true, 1, 0xFFFFFFFFu, 299},
    };
    for (const auto& c : cases) {
        const MuxTimeStamp t = MuxMakeTimeStamp(c.ticks, c.mpeg2);
        EXPECT_EQ(t.bit32, c.bit32) << c.ticks;
        EXPECT_EQ(t.low, c.low) << c.ticks;
        EXPECT_EQ(t.extension, c.extension) << c.ticks;
        if (c.mpeg2) {
            EXPECT_EQ(MuxTimeStampValue(t), c.ticks);
        }
    }
}

// ------------------------------------------------------------ scan offsets

TEST(SvcdScanOffsets, AddressesAreBcdMinutesSecondsAndSectorsSaturatedAtTheLast)
{
    const struct {
        uint32_t sector;
        uint8_t bytes[3];
    } cases[] = {
        {0, {0x00, 0x80, 0x80}},      {74, {0x00, 0x80, 0xF4}},          {75, {0x00, 0x81, 0x80}},
        {4500, {0x01, 0x80, 0x80}},   {45000, {0x10, 0x80, 0x80}},       {449999, {0x99, 0xD9, 0xF4}},
        {450000, {0x99, 0xD9, 0xF4}}, {4000000000u, {0x99, 0xD9, 0xF4}}, {269999, {0x59, 0xD9, 0xF4}},
    };
    for (const auto& c : cases) {
        uint8_t got[3] = {};
        SvcdScanOffsetBytes(c.sector, got);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(c.bytes, c.bytes + 3)) << c.sector;
        if (c.sector < 450000) {
            EXPECT_EQ(std::vector<uint8_t>(got, got + 3), ScanAddress(int(c.sector)));
        }
    }
}

TEST(SvcdScanOffsets, JumpIsSevenSecondsOfGroups)
{
    const struct {
        int code;
        bool pulldown;
        int jump;
    } cases[] = {{1, false, 12}, {2, false, 12}, {3, false, 12}, {4, false, 14}, {5, false, 14}, {1, true, 12}};
    for (const auto& c : cases) {
        EXPECT_EQ(ScanJump(c.code, c.pulldown), c.jump) << c.code;
    }
}

// A file of `sectors` sectors holding a scan-information block at byte 100 of
// each listed sector (and any extra blocks given), passed through the pass.
class ScanPass : public ::testing::Test {
protected:
    void SetUp() override { folder = MakeTempFolder("kestomar_scan"); }
    void TearDown() override { RemoveTempFolder(folder); }

    std::vector<uint8_t> Run(int sectors, const std::vector<uint32_t>& at, const std::vector<uint32_t>& blocksAt,
                             const std::vector<std::vector<uint8_t>>& decoys = {}, int* result = nullptr)
    {
        std::vector<uint8_t> file(size_t(sectors) * kMuxSectorSize, 0x55);
        const std::vector<uint8_t> block = {0, 0,    1,    0xB2, 0x10, 0x0E, 0, 0x80, 0x80,
                                            0, 0x80, 0x80, 0,    0x80, 0x80, 0, 0x80, 0x80};
        for (uint32_t s : blocksAt)
            std::copy(block.begin(), block.end(), file.begin() + s * kMuxSectorSize + 100);
        for (size_t k = 0; k < decoys.size(); ++k)
            std::copy(decoys[k].begin(), decoys[k].end(),
                      file.begin() + blocksAt.front() * kMuxSectorSize + 20 + 20 * k);
        const std::string path = folder + "/p.mpg";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        const int fd = ::open(path.c_str(), O_WRONLY);
        const int r = MuxComputeScanOffsets(path, fd, at, 3, false, path);
        ::close(fd);
        if (result)
            *result = r;
        return ReadWholeFile(path);
    }
    std::vector<uint8_t> Addresses(const std::vector<uint8_t>& file, uint32_t sector, int which)
    {
        const size_t at = sector * kMuxSectorSize + 106 + 3 * which;
        return {file[at], file[at + 1], file[at + 2]};
    }
    RecordingHost host;
    std::string folder;
};

// Records the percentages the pass shows.
class RecordingGauge : public HostGauge {
public:
    void SetRange(int, int) override {}
    void SetValue(int value) override { values.push_back(value); }
    void SetProgressText(const char*) override {}
    void SetShowPercent(bool) override {}
    std::vector<int> values;
};

TEST_F(ScanPass, ThirtyIPicturesPointTwelveBackAndAheadWithinTheFile)
{
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < 30; ++i)
        at.push_back(3 + 7 * i);
    RecordingGauge gauge;
    HostRegisterProgress(&gauge, nullptr);
    int result = 0;
    const std::vector<uint8_t> file = Run(220, at, at, {}, &result);
    HostRegisterProgress(nullptr, nullptr);
    EXPECT_EQ(result, 1);
    // The progress climbs in whole percent of the I-pictures done: 0, 3, 6 ... 96, then 100 at the end (and 0
    // when the display is given back).
    std::vector<int> want;
    for (int i = 0; i < 30; ++i)
        want.push_back(i * 100 / 30);
    want.push_back(100);
    ASSERT_GE(gauge.values.size(), want.size());
    EXPECT_EQ(std::vector<int>(gauge.values.begin() + 1, gauge.values.begin() + 1 + long(want.size())), want);
    const std::vector<uint8_t> none = {0xFF, 0xFF, 0xFF};
    const struct {
        int picture, address, target;  // address 0 previous, 1 next, 2 backward, 3 forward; target -1 none
    } cases[] = {
        {0, 0, -1},  {0, 1, 1},   {0, 2, 0},   {0, 3, 12},  {12, 2, 0},  {13, 2, 1},
        {16, 3, 28}, {17, 3, 29}, {29, 1, -1}, {29, 3, 29}, {29, 0, 28}, {5, 1, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Addresses(file, at[size_t(c.picture)], c.address),
                  c.target < 0 ? none : ScanAddress(int(at[size_t(c.target)])))
            << "picture " << c.picture << " address " << c.address;
}

TEST_F(ScanPass, ASingleIPicturePointsAtItself)
{
    const std::vector<uint8_t> file = Run(10, {4}, {4});
    const std::vector<uint8_t> none = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Addresses(file, 4, 0), none);
    EXPECT_EQ(Addresses(file, 4, 1), none);
    EXPECT_EQ(Addresses(file, 4, 2), ScanAddress(4));
    EXPECT_EQ(Addresses(file, 4, 3), ScanAddress(4));
}

TEST_F(ScanPass, OtherUserDataIsSkipped)
{
    const std::vector<std::vector<uint8_t>> decoys = {{0, 0, 1, 0xB2, 0x11, 0x0E}, {0, 0, 1, 0xB2, 0x10, 0x0D}};
    int result = 0;
    const std::vector<uint8_t> file = Run(10, {2, 5}, {2, 5}, decoys, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Addresses(file, 2, 1), ScanAddress(5));
    EXPECT_EQ(Addresses(file, 5, 0), ScanAddress(2));
}

TEST_F(ScanPass, MissingBlocksAreNamedByTheFirstIPictureWithoutOne)
{
    int result = 1;
    const std::vector<uint8_t> file = Run(20, {2, 5, 9}, {2, 5}, {}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ShownText(host, "Could not find User Data at I-frame 2 in file " + folder + "/p.mpg."));
    EXPECT_EQ(Addresses(file, 5, 1), ScanAddress(9));  // what was found is written
}

// ---------------------------------------------------------- whole streams

TEST_F(MuxStreams, BothTypesAreSoundSectorBySector)
{
    const struct {
        MuxType type;
        int videoKb;
        int muxRate;
    } cases[] = {
        // From the rates: ceil(ceil(total x 2324 / payload) x 1.014 x 0.02).
        {kMuxVcd, 46, int(std::ceil(std::ceil((143750 + 28000) * 2324.0 / 2294) * 1.014 * 0.02))},
        // That gives 150 sectors a second, fewer than the packets need: the
        // video's 312500 / 2288, the audio's 28000 / 2293 and one short packet
        // before each I-picture (25 / 15 a second) take 151.
        {kMuxSvcd, 230, int(std::ceil(151 * 2324 / 50.0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Configure(c.type);
        Synthetic syn;
        ASSERT_EQ(Run(syn), 1);
        const PsWalk walk = Walk();
        const MuxCheckResult r = CheckMultiplex(walk, {c.type == kMuxSvcd, 25, c.videoKb, 4096});
        EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
        EXPECT_EQ(r.pictures, syn.pictures);
        EXPECT_EQ(r.audio_frames, syn.audioFrames);
        EXPECT_EQ(walk.sectors[0].mux_rate, c.muxRate);
        const int sectorsPerSecond = c.muxRate * 50 / 2324;
        const int64_t step = 27000000 / sectorsPerSecond;
        EXPECT_EQ(walk.sectors[1].scr - walk.sectors[0].scr, step);
        // VCD: 30 sectors of start delay and 364 ms before the first picture
        // is decoded; SVCD: none and 180 ms.
        const int64_t start = c.type == kMuxVcd ? 30 * step : 0;
        EXPECT_EQ(walk.sectors[0].scr, start);
        const PsUnits units = VideoUnits(walk);
        EXPECT_EQ(units.units.front().dts * 300, start + (c.type == kMuxVcd ? 364 : 180) * 27000);
        EXPECT_EQ(MuxStatistics().iPictureSectors.size(), r.i_picture_sectors.size());
        EXPECT_EQ(std::vector<int>(MuxStatistics().iPictureSectors.begin(), MuxStatistics().iPictureSectors.end()),
                  r.i_picture_sectors);
        EXPECT_EQ(std::filesystem::file_size(folder + "/film.mpg"), MuxBytesWritten());
        if (c.type == kMuxSvcd) {
            const std::vector<std::string> scan = CheckScanOffsets(walk, r, 25);
            EXPECT_TRUE(scan.empty()) << ::testing::PrintToString(scan);
        }
        // VCD's fourth sector never carries video while audio could go.
        if (c.type == kMuxVcd) {
            for (const PsPacket& p : walk.sectors[3].packets)
                EXPECT_NE(p.stream_id, 0xE0);
        }
    }
}

// The packet before an SVCD I-picture ends short: by up to 6 bytes it takes
// stuffing in its header, by 7 or more a padding packet; the sector stays
// 2324 bytes either way.
TEST_F(MuxStreams, ShortPacketsAreFilledInsideTheirSector)
{
    for (int shortBy : {1, 6, 7, 100}) {
        SCOPED_TRACE(shortBy);
        Configure(kMuxSvcd);
        Synthetic syn;
        syn.pictures = 32;
        // I0 fills exactly two packets, P1 leaves its packet shortBy bytes short of full before I2.
        syn.size = [shortBy](int i, int type) -> uint32_t {
            return i == 0 ? 2 * 2288 : i == 1 ? 2288 - shortBy : type == 1 ? 12000 : 4000;
        };
        syn.type = [](int i) { return i == 0 || i == 2 || i == 30 ? 1 : i == 1 || i % 3 == 0 ? 2 : 3; };
        ASSERT_EQ(Run(syn), 1);
        const PsWalk walk = Walk();
        const MuxCheckResult r = CheckMultiplex(walk, {true, 25, 230, 4096});
        EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
        const PsChunk& third = walk.video_chunks.at(2);
        EXPECT_EQ(third.size, 2288 - shortBy);
        const PsSector& s = walk.sectors[size_t(third.sector)];
        const PsPacket& p = s.packets.at(0);
        if (shortBy < 7) {
            EXPECT_TRUE(s.padding.empty());
            EXPECT_EQ(p.stuffing, 3 + shortBy);  // the absent P-STD field's 3 bytes and the gap
        } else {
            EXPECT_EQ(s.padding, std::vector<int>{shortBy});
            EXPECT_EQ(p.stuffing, 3);
        }
        EXPECT_EQ(walk.video_chunks.at(3).es_start, 3 * 2288 - shortBy);  // I2 starts the next packet
    }
}

// Units smaller than a packet, I-pictures among them: every unit begins
// where the queued lengths say, and each I-picture's sector is recorded
// (with or without alignment).
TEST_F(MuxStreams, SmallUnitsAreConsumedExactlyAndEveryIPictureIsRecorded)
{
    for (MuxType type : {kMuxVcd, kMuxSvcd}) {
        SCOPED_TRACE(type);
        Configure(type);
        Synthetic syn;
        syn.pictures = 200;
        syn.type = [](int i) { return i % 4 == 0 ? 1 : i % 2 ? 3 : 2; };
        syn.size = [](int i, int) -> uint32_t { return 150 + uint32_t(i * 97 % 900); };
        ASSERT_EQ(Run(syn), 1);
        const PsWalk walk = Walk();
        const MuxCheckResult r = CheckMultiplex(walk, {type == kMuxSvcd, 25, type == kMuxSvcd ? 230 : 46, 4096});
        EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
        const PsUnits units = VideoUnits(walk);
        ASSERT_EQ(units.units.size(), syn.videoLengths.size());
        int64_t start = 0;
        for (size_t k = 0; k < units.units.size(); ++k) {
            EXPECT_EQ(units.units[k].start, start) << k;
            start += syn.videoLengths[k];
        }
        EXPECT_EQ(int64_t(walk.video.size()), start);
        EXPECT_EQ(MuxStatistics().iPictureSectors.size(), 50u);
        EXPECT_EQ(std::vector<int>(MuxStatistics().iPictureSectors.begin(), MuxStatistics().iPictureSectors.end()),
                  r.i_picture_sectors);
    }
}

// When one stream ends long before the other, the rest of the other is
// still multiplexed to its last byte.
TEST_F(MuxStreams, AStreamEndingFirstLeavesNothingOfTheOtherBehind)
{
    const struct {
        int pictures;
        double audioSeconds;
    } cases[] = {{25, 2.5}, {100, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pictures);
        Configure(kMuxVcd);
        Synthetic syn;
        syn.pictures = c.pictures;
        syn.audioSeconds = c.audioSeconds;
        ASSERT_EQ(Run(syn), 1);
        const PsWalk walk = Walk();
        ASSERT_TRUE(walk.ok) << walk.error;
        uint64_t videoBytes = 0;
        for (uint32_t n : syn.videoLengths)
            videoBytes += n;
        EXPECT_EQ(walk.video.size(), videoBytes);
        EXPECT_EQ(walk.audio.size(), syn.audioBytes);
        EXPECT_TRUE(CheckMultiplex(walk, {false, 25, 46, 4096}).faults.empty());
    }
}

// At 200 kbit/s of video beside 224 kbit/s of audio the audio takes more
// sectors than the video and one sector a second is a few percent of the
// rate. A minute of a constant-rate stream still brings every picture in
// time: the mux rate carries the packets both streams need, and no sector
// goes to padding while the video could be sent. The multiplexer's own
// counts of late units agree with the walker's (a unit is late when the
// sector completing it arrives after its decoding time).
TEST_F(MuxStreams, ALowVideoRateKeepsEveryPictureInTime)
{
    for (MuxType type : {kMuxVcd, kMuxSvcd}) {
        SCOPED_TRACE(type);
        Configure(type);
        MuxConfig().videoBitRate = 200000;
        Synthetic syn;
        syn.pictures = 1500;
        // A group of 15 pictures (I, 4 P, 10 B) of 15000 bytes: 25000 bytes/s.
        syn.size = [](int, int pictureType) -> uint32_t {
            return pictureType == 1 ? 3000 : pictureType == 2 ? 1250 : 700;
        };
        ASSERT_EQ(Run(syn), 1);
        const PsWalk walk = Walk();
        const MuxCheckResult r = CheckMultiplex(walk, {type == kMuxSvcd, 25, type == kMuxSvcd ? 230 : 46, 4096});
        int lateAudio = 0;
        std::vector<std::string> faults;
        for (const std::string& fault : r.faults)
            if (std::sscanf(fault.c_str(), "audio buffer underflow: %d late", &lateAudio) != 1)
                faults.push_back(fault);
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
        EXPECT_EQ(r.pictures, syn.pictures);
        EXPECT_EQ(MuxStatistics().videoUnderflows, 0);
        EXPECT_EQ(MuxStatistics().audioUnderflows, lateAudio);
        // The sectors of a second carry a second of both streams' packets.
        const int sectorsPerSecond = walk.sectors[0].mux_rate * 50 / 2324;
        const double videoPacket = type == kMuxVcd ? 2294 : 2288, audioPacket = type == kMuxVcd ? 2279 : 2293;
        EXPECT_GE(sectorsPerSecond, 25000 / videoPacket + 28000 / audioPacket);
    }
}

TEST_F(MuxStreams, FullQueuesRefuseTheNextUnitWithTheirMessage)
{
    Configure(kMuxVcd);
    ASSERT_EQ(MuxInit(), 1);
    for (int i = 0; i < kMuxUnitQueueSize; ++i) {
        ASSERT_EQ(MuxQueueVideoUnit(VideoUnit{100, 1, i * kFrameTicks, i * kFrameTicks}), 1);
        ASSERT_EQ(MuxQueueAudioUnit(AudioUnit{100, i * kAudioFrameTicks}), 1);
    }
    EXPECT_EQ(MuxQueueVideoUnit(VideoUnit{100, 1, 0, 0}), 0);
    EXPECT_EQ(MuxQueueAudioUnit(AudioUnit{100, 0}), 0);
    EXPECT_TRUE(ShownText(host, "Video unit buffer full.\nCheck rate ctrl padd min and start.\nOr increase Audio "
                                "Bitrate.\nOr decrease Video Bitrate.\n"));
    EXPECT_TRUE(ShownText(host, "Audio unit buffer full.\nCheck rate ctrl padd min and start.\nOr increase Video "
                                "Bitrate.\nOr decrease Audio Bitrate.\n"));
}

// The video encoder writes its sequence end code after the last unit: it is
// sent with that unit.
TEST_F(MuxStreams, BytesAfterTheLastUnitAreSentWithIt)
{
    Configure(kMuxSvcd);
    Synthetic syn;
    syn.pictures = 30;
    EXPECT_EQ(MuxInit(), 1);
    // Run() would init again; queue everything, then the end code, then flush.
    syn.pictures = 30;
    for (int i = 0; i < syn.pictures; ++i) {
        const int type = syn.type(i);
        const std::vector<uint8_t> bytes = PictureBytes(type, syn.size(i, type), i);
        PutBytes(video, bytes);
        ASSERT_EQ(MuxQueueVideoUnit(VideoUnit{uint32_t(bytes.size()), type, i * kFrameTicks,
                                              type == 3 ? i * kFrameTicks : (i + 1) * kFrameTicks}),
                  1);
        QueueAudioUntil(syn, (i + 1) * kFrameTicks);
        ASSERT_EQ(MuxFeed(), 1);
    }
    PutBytes(video, {0, 0, 1, 0xB7});
    ASSERT_EQ(MuxFlush(), 1);
    const PsWalk walk = Walk();
    ASSERT_TRUE(walk.ok) << walk.error;
    ASSERT_GE(walk.video.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(walk.video.end() - 4, walk.video.end()), (std::vector<uint8_t>{0, 0, 1, 0xB7}));
    EXPECT_EQ(BitWriterPending(video), 0u);
}

TEST_F(MuxStreams, UnusableSettingsAreRefusedAtInit)
{
    const struct {
        const char* what;
        std::function<void(MuxSettings&)> change;
        const char* text;
    } cases[] = {
        {"rate factor 0", [](MuxSettings& s) { s.rateFactor = 0; },
         "MPEGEnc: Invalid multiplexer rate factor 0 (1 or more)."},
        {"rate factor 0.5", [](MuxSettings& s) { s.rateFactor = 0.5; },
         "MPEGEnc: Invalid multiplexer rate factor 0.5 (1 or more)."},
        {"rate factor NaN", [](MuxSettings& s) { s.rateFactor = std::nan(""); }, nullptr},
        {"type 2", [](MuxSettings& s) { s.muxType = 2; }, "MPEGEnc: Invalid multiplex type 2."},
        {"no video", [](MuxSettings& s) { s.video = nullptr; },
         "MPEGEnc: The multiplexer has no stream to take data from."},
        {"audio index 0", [](MuxSettings& s) { s.audioBitrateIndex = 0; }, nullptr},
        {"video rate 0", [](MuxSettings& s) { s.videoBitRate = 0; }, nullptr},
        {"tiny buffer", [](MuxSettings& s) { s.videoBufferKb = 1; }, "MPEGEnc: Invalid multiplexer buffer sizes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(kMuxVcd);
        c.change(MuxConfig());
        host.boxes.clear();
        HostClearLastError();
        EXPECT_EQ(MuxInit(), 0);
        ASSERT_EQ(host.boxes.size(), 1u);
        if (c.text) {
            EXPECT_EQ(host.boxes[0].text, c.text);
        }
        EXPECT_EQ(MuxFeed(), 0);
    }
}

// ------------------------------------------------------- failed writes

int g_writesLeft = 0;
ssize_t FailingWrite(int fd, const void* data, size_t size)
{
    if (g_writesLeft-- <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}
ssize_t FailingWriteAt(int, const void*, size_t, off_t)
{
    errno = ENOSPC;
    return -1;
}

// A write that fails ends the part with a message; nothing is put in place,
// the user's file of that name keeps its bytes and no temporary file stays.
TEST_F(MuxStreams, AFailedWriteLeavesTheUsersFileAsItWas)
{
    const struct {
        int writesBeforeFailure;
        int pictures;
        bool atClose;
    } cases[] = {
        {0, 50, true},    // the file is below 1 MB: its only write is at the close
        {0, 250, false},  // the first megabyte fails
        {1, 250, true},   // the first megabyte goes out, the rest fails at the close
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pictures);
        const std::string path = folder + "/film.mpg";
        std::ofstream(path) << "the user's own film";
        Configure(kMuxVcd);
        host.boxes.clear();
        HostClearLastError();
        g_writesLeft = c.writesBeforeFailure;
        MuxFileIo io;
        io.write = FailingWrite;
        MuxSetFileIo(io);
        Synthetic syn;
        syn.pictures = c.pictures;
        EXPECT_EQ(Run(syn), 0);
        MuxSetFileIo({});
        EXPECT_FALSE(host.boxes.empty());
        // The file and the system's reason follow the text.
        EXPECT_TRUE(ShownText(host, (c.atClose ? "MPEGEnc: Unable to write to program file. "
                                               : "MPEGEnc: Unable to write to output file. ") +
                                        path + ": No space left on device"));
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "the user's own film");
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"film.mpg"});
    }
}

// The scan offsets are written into the finished file; a failure there is
// reported and leaves the placeholders, the file itself is complete.
TEST_F(MuxStreams, AFailedScanOffsetWriteLeavesACompleteFile)
{
    Configure(kMuxSvcd);
    MuxFileIo io;
    io.pwrite = FailingWriteAt;
    MuxSetFileIo(io);
    Synthetic syn;
    syn.pictures = 40;
    EXPECT_EQ(Run(syn), 1);
    EXPECT_TRUE(ShownText(host, "Unable to write to program file. " + folder + "/film.mpg: No space left on device"));
    const PsWalk walk = Walk();
    EXPECT_TRUE(walk.ok) << walk.error;
}

// The I-picture sectors are kept in memory: a file named like the old
// temporary record beside the output is never touched.
TEST_F(MuxStreams, AnSvcdLeavesFilesBesideTheOutputAlone)
{
    const std::string beside = folder + "/film.mpgsvcd";
    std::ofstream(beside) << "keep me";
    Configure(kMuxSvcd);
    Synthetic syn;
    syn.pictures = 40;
    ASSERT_EQ(Run(syn), 1);
    std::ifstream in(beside);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"film.mpg", "film.mpgsvcd"}));
}

}  // namespace
