// The demultiplexer and bit reader: on the fixtures, what reaches the bit
// reader and the decoders equals what ffmpeg extracts with -c copy (or decodes,
// for LPCM); synthetic streams cover the edge cases of packets, time stamps and
// audio synchronisation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/common/engine_state.h"
#include "engine/demux/bitstream.h"
#include "engine/demux/demux.h"
#include "engine/input/dvd_input.h"
#include "engine/input/pack_parser.h"
#include "engine/video/video_bits.h"
#include "engine/video/video_source.h"
#include "platform/keystore.h"
#include "tests/support/demux_sinks.h"
#include "tests/support/demux_support.h"

using namespace demuxtest;

namespace {

// ---- a memory source for synthetic streams ----

std::vector<uint8_t> g_mem;
std::size_t g_memPos = 0;
bool g_memFails = false;  // the end of the data is a read error

int MemorySource(uint8_t* buffer, int size)
{
    if (g_memPos >= g_mem.size())
        return g_memFails ? -1 : 0;
    const int n = static_cast<int>(std::min<std::size_t>(size_t(size), g_mem.size() - g_memPos));
    std::memcpy(buffer, g_mem.data() + g_memPos, size_t(n));
    g_memPos += size_t(n);
    return n;
}

void PutPts(std::vector<uint8_t>& s, uint64_t t)
{
    s.push_back(uint8_t(0x21 | ((t >> 29) & 0x0E)));
    s.push_back(uint8_t(t >> 22));
    s.push_back(uint8_t(((t >> 14) & 0xFE) | 1));
    s.push_back(uint8_t(t >> 7));
    s.push_back(uint8_t(((t << 1) & 0xFE) | 1));
}

void AddPack(std::vector<uint8_t>& s)
{
    const uint8_t pack[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    s.insert(s.end(), std::begin(pack), std::end(pack));
}

// An MPEG-2 PES packet; ptsMs < 0 for none.
void AddPes(std::vector<uint8_t>& s, uint8_t id, const std::vector<uint8_t>& payload, int64_t ptsMs = -1)
{
    std::vector<uint8_t> header = {0x81, uint8_t(ptsMs >= 0 ? 0x80 : 0x00), uint8_t(ptsMs >= 0 ? 5 : 0)};
    if (ptsMs >= 0)
        PutPts(header, uint64_t(ptsMs) * 90);
    const std::size_t length = header.size() + payload.size();
    s.insert(s.end(), {0x00, 0x00, 0x01, id, uint8_t(length >> 8), uint8_t(length)});
    s.insert(s.end(), header.begin(), header.end());
    s.insert(s.end(), payload.begin(), payload.end());
}

void AddPrivate1(std::vector<uint8_t>& s, uint8_t sub, const std::vector<uint8_t>& body, int64_t ptsMs = -1)
{
    std::vector<uint8_t> payload = {sub};
    payload.insert(payload.end(), body.begin(), body.end());
    AddPes(s, 0xBD, payload, ptsMs);
}

std::vector<uint8_t> Ac3Body(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> body = {0x01, 0x00, 0x01};
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

std::vector<uint8_t> LpcmBody(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> body = {0x01, 0x00, 0x01, 0x00, 0x01, 0x80};  // 16-bit, 48 kHz, 2 channels
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

std::vector<uint8_t> Pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 13 + (i >> 8));
    return v;
}

class DemuxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetInputForTest(&host);
        Engine().AudioStream = 255;
        DemuxCloseExport();
        Demux() = DemuxState{};
        g_streamBits = StreamBits{};
        Decoded() = DecoderRecord{};
        DemuxSetSinks(RecordingSinks());
        StreamSetSource(nullptr);
        g_mem.clear();
        g_memPos = 0;
        g_memFails = false;
    }
    void TearDown() override
    {
        DemuxCloseExport();
        DvdInputClose();
        DvdInputReset();
        StreamSetSource(nullptr);
        DemuxSetSinks(DemuxStageSinks());
        HostInstall(nullptr);
    }

    void UseMemory(std::vector<uint8_t> data, int programStream = 1)
    {
        g_mem = std::move(data);
        g_memPos = 0;
        StreamSetSource(MemorySource);
        g_streamBits.ProgramStreamFlag = programStream;
    }

    void OpenFile(const std::string& path)
    {
        ASSERT_EQ(DvdInputOpen(1, {path}, {}), 1);
        g_streamBits.ProgramStreamFlag = 1;
    }

    // Resets the reader and takes every byte the bit reader serves until the
    // input ends: the video elementary stream, less the last bytes still in
    // the window.
    static std::vector<uint8_t> DrainVideo()
    {
        std::vector<uint8_t> out;
        VideoOpenDemuxReader();
        while (Engine().EngineStatus < kStatusSoftLimit)
            out.push_back(uint8_t(BitsRead(VideoBits(), 8)));
        return out;
    }

    // ffmpeg's extraction of one stream of a fixture.
    std::vector<uint8_t> Extract(const std::string& input, const std::string& args, const std::string& name)
    {
        const std::string out = dir / name;
        EXPECT_TRUE(
            RunTool("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + input + "' " + args + " '" + out + "'"))
            << args;
        return ReadAll(out);
    }

    RecordingHost host;
    ScratchDir dir;
};

// The bytes served end at most a window short of the whole stream.
void ExpectVideoEquals(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected)
{
    ASSERT_FALSE(expected.empty());
    ASSERT_LE(got.size(), expected.size() + 4);
    ASSERT_GE(got.size() + 4, expected.size());
    const std::size_t n = std::min(got.size(), expected.size() - 3);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(n), expected.begin()));
}

struct VideoCase {
    const char* fixture;
    const char* format;
};

class DemuxVideoTest : public DemuxTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(DemuxVideoTest, VideoElementaryStreamEqualsFfmpegCopy)
{
    const std::string input = Fixture(GetParam().fixture);
    const std::vector<uint8_t> expected =
        Extract(input, std::string("-map 0:v -c copy -f ") + GetParam().format, "video.es");
    OpenFile(input);
    const std::vector<uint8_t> got = DrainVideo();
    EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
    ExpectVideoEquals(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DemuxVideoTest,
                         ::testing::Values(VideoCase{"ps_mpeg2.mpg", "mpeg2video"},
                                           VideoCase{"ps_mpeg1.mpg", "mpeg1video"},
                                           VideoCase{"dvd_pal/VIDEO_TS/VTS_01_1.VOB", "mpeg2video"},
                                           VideoCase{"dvd_ntsc/VIDEO_TS/VTS_01_1.VOB", "mpeg2video"}));

// A stream of a fixture by its codec: its place among the streams of its kind
// (for -map 0:a:N) and its stream number in the packets.
struct AudioTrack {
    int order = -1;
    int number = -1;
};

AudioTrack FindStream(const std::string& path, const std::string& codec, const std::string& kind = "a")
{
    const std::string out = ToolOutput("ffprobe -v error -select_streams " + kind +
                                       " -show_entries stream=codec_name,id -of csv=p=0 '" + path + "'");
    AudioTrack track;
    std::size_t at = 0;
    for (int order = 0; at < out.size(); ++order) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos && line.substr(0, comma) == codec) {
            track.order = order;
            track.number = static_cast<int>(std::stol(line.substr(comma + 1), nullptr, 16) & (kind == "a" ? 7 : 31));
            break;
        }
    }
    EXPECT_GE(track.order, 0) << "no " << codec << " stream in " << path;
    return track;
}

std::string Map(const AudioTrack& t) { return "-map 0:a:" + std::to_string(std::max(t.order, 0)) + " "; }

// Whatever precedes the first sync word is cut; from it on the bytes must match.
std::vector<uint8_t> FromSyncWord(const std::vector<uint8_t>& v, uint8_t a, uint8_t b)
{
    for (std::size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i] == a && (v[i + 1] & b) == b)
            return std::vector<uint8_t>(v.begin() + std::ptrdiff_t(i), v.end());
    return {};
}

TEST_F(DemuxTest, DvdAudioStreamsReachTheirDecodersUnchanged)
{
    const std::string vob = Fixture("dvd_pal/VIDEO_TS/VTS_01_1.VOB");
    const AudioTrack ac3Track = FindStream(vob, "ac3"), mp2Track = FindStream(vob, "mp2"),
                     pcmTrack = FindStream(vob, "pcm_dvd");
    const auto ac3 = Extract(vob, Map(ac3Track) + "-c copy -f ac3", "a.ac3");
    const auto mp2 = Extract(vob, Map(mp2Track) + "-c copy -f mp2", "a.mp2");
    const auto pcm = Extract(vob, Map(pcmTrack) + "-c:a pcm_s16le -f s16le", "a.pcm");
    const std::string firstPts = ToolOutput("ffprobe -v error -select_streams a:" + std::to_string(pcmTrack.order) +
                                            " -show_entries packet=pts -of csv=p=0 -read_intervals %+#1 '" + vob + "'");
    ASSERT_FALSE(firstPts.empty());

    struct AudioRun {
        int decodeKind;
        int number;
        const std::vector<uint8_t>* expected;
    };
    for (const AudioRun& run :
         {AudioRun{1, ac3Track.number, &ac3}, AudioRun{3, mp2Track.number, &mp2}, AudioRun{5, pcmTrack.number, &pcm}}) {
        DvdInputReset();
        Decoded() = DecoderRecord{};
        Demux() = DemuxState{};
        Engine() = EngineShared{};
        Engine().AudioStream = run.number;
        Engine().AudioDecodeKind = run.decodeKind;
        Engine().AudioOutputKind = kAudioOutput48000;
        // The LPCM start offset is measured from this time: none here.
        Demux().VideoStartPts = TimeStamp{std::stoll(firstPts)};
        OpenFile(vob);
        DrainVideo();
        if (run.decodeKind == 1) {
            EXPECT_EQ(Decoded().ac3Resets, 1);
            EXPECT_TRUE(FromSyncWord(Decoded().ac3, 0x0B, 0x77) == *run.expected)
                << Decoded().ac3.size() << " vs " << run.expected->size();
        } else if (run.decodeKind == 3) {
            EXPECT_EQ(Decoded().mpaResets, 1);
            EXPECT_TRUE(FromSyncWord(Decoded().mpa, 0xFF, 0xF0) == *run.expected)
                << Decoded().mpa.size() << " vs " << run.expected->size();
        } else {
            EXPECT_TRUE(Decoded().fifo == *run.expected) << Decoded().fifo.size() << " vs " << run.expected->size();
            EXPECT_TRUE(Decoded().resampler.empty());
        }
    }
}

TEST_F(DemuxTest, MpegAudioOfSystemStreamsReachesTheDecoder)
{
    for (const char* name : {"ps_mpeg1.mpg", "ps_mpeg2.mpg"}) {
        const std::string input = Fixture(name);
        const AudioTrack track = FindStream(input, "mp2");
        const auto mp2 = Extract(input, Map(track) + "-c copy -f mp2", "a.mp2");
        DvdInputReset();
        Decoded() = DecoderRecord{};
        Demux() = DemuxState{};
        Engine() = EngineShared{};
        Engine().AudioStream = track.number;
        Engine().AudioDecodeKind = 3;
        OpenFile(input);
        DrainVideo();
        EXPECT_TRUE(FromSyncWord(Decoded().mpa, 0xFF, 0xF0) == mp2)
            << name << ": " << Decoded().mpa.size() << " vs " << mp2.size();
    }
}

// AC-3 export: byte-identical to ffmpeg's copy from the first sync word; the
// file is created once per conversion and appended to after each seek.
TEST_F(DemuxTest, Ac3ExportMatchesFfmpegAndKeepsEveryClip)
{
    const std::string vob = Fixture("dvd_pal/VIDEO_TS/VTS_01_1.VOB");
    const AudioTrack track = FindStream(vob, "ac3");
    const auto ac3 = Extract(vob, Map(track) + "-c copy -f ac3", "ref.ac3");
    const std::string out = dir / "export.ac3";
    WriteAll(out, {'o', 'l', 'd'});
    Engine().AudioStream = track.number;
    Engine().AudioDecodeKind = 1;
    Engine().AudioOutputKind = kAudioOutputAc3Export;
    Demux().Ac3FileName = out;
    OpenFile(vob);
    DrainVideo();
    DemuxCloseExport();
    EXPECT_TRUE(ReadAll(out) == ac3) << ReadAll(out).size() << " vs " << ac3.size();
    EXPECT_TRUE(Decoded().ac3.empty());

    // A second clip of the same conversion: seek, and the file grows.
    DemuxClearStreams(false);
    Engine().EngineStatus = 0;
    ASSERT_EQ(DvdInputSeek(0), 0);
    DrainVideo();
    DemuxCloseExport();
    std::vector<uint8_t> twice = ac3;
    twice.insert(twice.end(), ac3.begin(), ac3.end());
    EXPECT_TRUE(ReadAll(out) == twice);

    // A new conversion starts the file afresh.
    DemuxClearStreams(true);
    Engine().EngineStatus = 0;
    ASSERT_EQ(DvdInputSeek(0), 0);
    DrainVideo();
    DemuxCloseExport();
    EXPECT_TRUE(ReadAll(out) == ac3);
}

TEST_F(DemuxTest, ElementaryStreamIsReadStraightFromTheBuffer)
{
    std::vector<uint8_t> es = {0x00, 0x00, 0x01, 0xB3, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x01, 0xBA, 0x9A};
    UseMemory(es, 0);
    VideoOpenDemuxReader();
    EXPECT_EQ(BitsRead32(VideoBits()), 0x000001B3u);
    EXPECT_EQ(BitsRead(VideoBits(), 16), 0x1234u);
    EXPECT_EQ(BitsRead(VideoBits(), 4), 0x5u);
    EXPECT_EQ(BitsRead(VideoBits(), 28), 0x6780000u);  // the bits of several bytes
    EXPECT_EQ(BitsRead32(VideoBits()), 0x01BA9A00u);   // a pack start code is only data here
}

// An elementary stream ends with the source's last byte, whatever part of the
// buffer its last read filled: the zeros after it are the reader's end
// padding (which tells a picture cut short), never stream data.
TEST_F(DemuxTest, ElementaryStreamEndsWithTheSourcesLastByte)
{
    for (std::size_t length :
         {std::size_t(13), std::size_t(4095), std::size_t(4096), std::size_t(4097), std::size_t(3 * 4096 - 1000)}) {
        SCOPED_TRACE(length);
        SetUp();
        const std::vector<uint8_t> es = Pattern(length, 5);
        UseMemory(es, 0);
        const std::vector<uint8_t> got = DrainVideo();
        EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
        ASSERT_GE(got.size(), length);
        EXPECT_LE(got.size(), length + 4) << "zeros after the last byte were served as data";
        EXPECT_TRUE(std::equal(es.begin(), es.end(), got.begin()));
    }
}

TEST_F(DemuxTest, ShortVideoPayloadsContinueInTheNextVideoPacket)
{
    std::vector<uint8_t> s;
    AddPack(s);
    AddPes(s, 0xE0, {0xAA, 0xBB}, 1000);
    AddPrivate1(s, 0x81, Ac3Body(Pattern(50, 1)));
    AddPes(s, 0xE0, {});
    AddPes(s, 0xE0, {0xCC});
    AddPack(s);
    AddPes(s, 0xE0, {0xDD, 0xEE, 0xFF, 0x11});
    UseMemory(s);
    VideoOpenDemuxReader();
    EXPECT_EQ(VideoBits().window, 0xAABBCCDDu);
    EXPECT_EQ(VideoBits().count, 32);
    EXPECT_EQ(Demux().VideoPts, TimeStamp{1000 * 90});
    EXPECT_EQ(BitsRead(VideoBits(), 8), 0xAAu);
    EXPECT_EQ(BitsRead(VideoBits(), 24), 0xBBCCDDu);
    EXPECT_EQ(BitsRead(VideoBits(), 24), 0xEEFF11u);
}

TEST_F(DemuxTest, Ac3PacketAcrossTheBufferEndIsFedWhole)
{
    std::vector<uint8_t> s;
    AddPack(s);
    const std::size_t paddingLength = 3900 - 14 - 6;
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xBE, uint8_t(paddingLength >> 8), uint8_t(paddingLength)});
    s.insert(s.end(), paddingLength, 0xFF);
    const std::vector<uint8_t> frame = Pattern(400, 7);
    AddPrivate1(s, 0x80, Ac3Body(frame), 500);
    AddPes(s, 0xE0, {1, 2, 3, 4, 5, 6, 7, 8});
    UseMemory(s);
    Engine().AudioStream = 0;
    Engine().AudioDecodeKind = 1;
    VideoOpenDemuxReader();
    EXPECT_EQ(Decoded().ac3, frame);
    ASSERT_EQ(Decoded().ac3Pieces.size(), 2u);
    EXPECT_EQ(Demux().AudioPts, TimeStamp{500 * 90});
}

TEST_F(DemuxTest, Ac3ExportStartsAtTheSyncWordAndTakesOnlyTheChosenStream)
{
    const std::string out = dir / "x.ac3";
    std::vector<uint8_t> s;
    AddPack(s);
    AddPrivate1(s, 0x80, Ac3Body({0x01, 0x0B, 0x02, 0x0B, 0x77, 0x10, 0x20}));
    AddPrivate1(s, 0x81, Ac3Body({0x0B, 0x77, 0xEE, 0xEE}));
    AddPrivate1(s, 0x80, Ac3Body({0x30, 0x40, 0x0B}));
    AddPes(s, 0xE0, {1, 2, 3, 4});
    UseMemory(s);
    Engine().AudioStream = 0;
    Engine().AudioDecodeKind = 1;
    Engine().AudioOutputKind = kAudioOutputAc3Export;
    Demux().Ac3FileName = out;
    VideoOpenDemuxReader();
    DemuxCloseExport();
    EXPECT_EQ(ReadAll(out), (std::vector<uint8_t>{0x0B, 0x77, 0x10, 0x20, 0x30, 0x40, 0x0B}));

    // A payload without a sync word exports nothing and the next one starts the file.
    DemuxClearStreams(true);
    s.clear();
    AddPack(s);
    AddPrivate1(s, 0x80, Ac3Body({0x0B}));
    AddPrivate1(s, 0x80, Ac3Body({0x77, 0x0B, 0x77, 0x55}));
    AddPes(s, 0xE0, {1, 2, 3, 4});
    UseMemory(s);
    VideoOpenDemuxReader();
    DemuxCloseExport();
    EXPECT_EQ(ReadAll(out), (std::vector<uint8_t>{0x0B, 0x77, 0x55}));
}

// LPCM 40 ms after the video start begins with 1920 silent stereo samples;
// 40 ms before, the first 7680 bytes are dropped.
TEST_F(DemuxTest, LpcmStartOffsetInsertsSilenceOrDrops)
{
    for (int offsetMs : {40, -40, 0}) {
        SetUp();
        const std::vector<uint8_t> pcm = Pattern(6000, 3);
        std::vector<uint8_t> s;
        AddPack(s);
        AddPes(s, 0xE0, {1, 2, 3, 4}, 1000);
        AddPrivate1(s, 0xA0, LpcmBody(pcm), 1000 + offsetMs);
        AddPrivate1(s, 0xA0, LpcmBody(pcm));
        AddPes(s, 0xE0, {5, 6, 7, 8});
        UseMemory(s);
        Engine().AudioStream = 0;
        Engine().AudioDecodeKind = 5;
        Engine().AudioOutputKind = kAudioOutput48000;
        Engine().AudioEnabled = 0;  // looking for the start picture: its time is the start
        VideoOpenDemuxReader();
        EXPECT_EQ(Demux().VideoStartPts, TimeStamp{1000 * 90});
        Engine().AudioEnabled = 1;
        while (Engine().EngineStatus < kStatusSoftLimit)
            BitsRead(VideoBits(), 8);

        std::vector<uint8_t> swapped;
        for (int k = 0; k < 2; ++k)
            for (std::size_t i = 0; i < pcm.size(); i += 2)
                swapped.insert(swapped.end(), {pcm[i + 1], pcm[i]});
        std::vector<uint8_t> expected;
        if (offsetMs > 0)
            expected.assign(7680, 0);
        expected.insert(expected.end(), swapped.begin() + (offsetMs < 0 ? 7680 : 0), swapped.end());
        EXPECT_EQ(Decoded().fifo, expected) << offsetMs;
    }
}

// DVD LPCM of 16, 20 and 24 bits, one or two channels, reaches the FIFO as
// 16-bit stereo: the upper 16 bits of each sample (a single channel on both
// sides). Sample groups of two frames (16 bits: 4 bytes a channel, 20: 5,
// 24: 6) are split between packets at an odd byte and carried over. 96 kHz
// and more than two channels are refused with one message and deliver nothing.
TEST_F(DemuxTest, LpcmSampleSizesAndChannelsBecome16BitStereo)
{
    struct Case {
        int bits, channels, rate;
        bool decoded;
    };
    const Case cases[] = {{16, 2, 48000, true}, {16, 1, 48000, true}, {20, 2, 48000, true},  {20, 1, 48000, true},
                          {24, 2, 48000, true}, {24, 1, 48000, true}, {24, 2, 96000, false}, {16, 6, 48000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels, " +
                     std::to_string(c.rate) + " Hz");
        SetUp();
        // Samples of 24 bits from a formula; the stream holds their top `bits` bits.
        const int frames = 202;
        auto sample = [](int frame, int ch) { return ((frame * 7919 + ch * 104729) % 16777216) - 8388608; };
        std::vector<uint8_t> data;
        for (int group = 0; group < frames / 2; ++group) {
            for (int f = 0; f < 2; ++f)
                for (int ch = 0; ch < c.channels; ++ch) {
                    const int v = sample(2 * group + f, ch);
                    data.push_back(uint8_t(v >> 16));
                    data.push_back(uint8_t(v >> 8));
                }
            for (int k = 0; k < 2 * c.channels * (c.bits - 16) / 8; ++k)
                data.push_back(uint8_t(0x5A + k));  // low bits
        }
        const int formatByte = ((c.bits - 16) / 4) << 6 | (c.rate == 96000 ? 1 : 0) << 4 | (c.channels - 1);
        auto body = [&](std::size_t from, std::size_t to) {
            std::vector<uint8_t> b = {0x01, 0x00, 0x01, 0x00, uint8_t(formatByte), 0x80};
            b.insert(b.end(), data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(to));
            return b;
        };
        const std::size_t split = data.size() / 2 | 1;
        std::vector<uint8_t> s;
        AddPack(s);
        AddPes(s, 0xE0, {1, 2, 3, 4});
        AddPrivate1(s, 0xA0, body(0, split));
        AddPrivate1(s, 0xA0, body(split, data.size()));
        AddPes(s, 0xE0, {5, 6, 7, 8});
        UseMemory(s);
        Engine().AudioStream = 0;
        Engine().AudioDecodeKind = 5;
        Engine().AudioOutputKind = kAudioOutput48000;
        Engine().AudioEnabled = 1;
        host.boxes.clear();
        HostClearLastError();
        VideoOpenDemuxReader();
        while (Engine().EngineStatus < kStatusSoftLimit)
            BitsRead(VideoBits(), 8);

        std::vector<uint8_t> expected;
        if (c.decoded) {
            for (int frame = 0; frame < frames; ++frame)
                for (int side = 0; side < 2; ++side) {
                    const int v = sample(frame, c.channels > 1 ? side : 0) >> 8;  // the upper 16 bits
                    expected.push_back(uint8_t(v));
                    expected.push_back(uint8_t(v >> 8));
                }
        }
        EXPECT_EQ(Decoded().fifo, expected);
        ASSERT_EQ(host.boxes.size(), c.decoded ? 0u : 1u);
        if (!c.decoded) {
            EXPECT_NE(host.boxes[0].find("0xA0"), std::string::npos) << host.boxes[0];
        }
    }
}

// Drift measured at four successive I pictures; only the smallest magnitude of
// a round counts, and only above 1500 samples.
TEST_F(DemuxTest, AvSynchCorrectsOnlyLastingDrift)
{
    struct Case {
        int drifts[4];
        int64_t pending;
    };
    const Case cases[] = {{{1400, 1600, 1700, 1550}, 0},
                          {{1600, 1700, 1550, 1800}, 1550 * 4},
                          {{-1600, -1700, -1550, -1800}, -1550 * 4},
                          {{900000, 900000, 900000, 900000}, int64_t(48000) * 5 * 4}};
    for (const Case& c : cases) {
        Demux() = DemuxState{};
        Engine().AVSynch = 1;
        Engine().StreamFrameRate = 25;
        Demux().Mpeg2Flag = 1;
        Demux().videoPtsSeen = 1;
        Demux().audioPtsInPacket = 1;
        for (int i = 0; i < 4; ++i) {
            // At picture 25 x (i + 1) with audio and video stamps equal, 48000 x (i + 1)
            // samples are expected; the drift is what is missing.
            Demux().VideoPts = Demux().AudioPts = TimeStamp{90000 * (i + 1)};
            AudioSyncArm(25 * (i + 1));
            Demux().sync.delivered = int64_t(48000) * (i + 1) - c.drifts[i] - 100;
            AudioDelayAdjust(48000, 100);
            EXPECT_EQ(Demux().sync.armed, 0);
            if (i < 3) {
                EXPECT_EQ(Demux().sync.pending, 0);
            }
        }
        EXPECT_EQ(Demux().sync.pending, c.pending) << c.drifts[0];
    }

    // Without a stamp in the audio packet the measurement waits for one.
    Demux() = DemuxState{};
    Demux().videoPtsSeen = 1;
    Demux().VideoPts = TimeStamp{0};
    AudioSyncArm(0);
    AudioDelayAdjust(48000, 0);
    EXPECT_EQ(Demux().sync.armed, 1);
    Demux().audioPtsInPacket = 1;
    Demux().AudioPts = TimeStamp{40 * 90};
    AudioDelayAdjust(48000, 0);
    EXPECT_EQ(Demux().sync.pending, 1920 * 4);  // decoding starts 40 ms before the audio
}

// A video packet's stamp keeps all 33 bits, and the distance from one stamp
// to the next counts on across 2^33.
TEST_F(DemuxTest, TimeStampsKeepThirtyThreeBits)
{
    struct Case {
        int64_t ticks;
        int64_t nextTicks;  // the stamp of the next packet
        int64_t distance;   // from the first to the next
    };
    const Case cases[] = {{90000, 180000, 90000},
                          {(int64_t(1) << 31) - 90, (int64_t(1) << 31) + 90, 180},
                          {(int64_t(1) << 32) + 900, (int64_t(1) << 32) + 1800, 900},
                          {(int64_t(1) << 33) - 900, 900, 1800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        SetUp();
        for (int64_t ticks : {c.ticks, c.nextTicks}) {
            std::vector<uint8_t> b;
            PutPts(b, uint64_t(ticks));
            EXPECT_EQ(TimeStampOfPes(b.data()).ticks, ticks);
        }
        std::vector<uint8_t> s;
        AddPack(s);
        std::vector<uint8_t> header = {0x80, 0x80, 0x05};
        PutPts(header, uint64_t(c.ticks));
        header.insert(header.end(), {1, 2, 3, 4});
        s.insert(s.end(), {0x00, 0x00, 0x01, 0xE0, 0x00, uint8_t(header.size())});
        s.insert(s.end(), header.begin(), header.end());
        UseMemory(s);
        VideoOpenDemuxReader();
        EXPECT_EQ(Demux().VideoPts.ticks, c.ticks);
        EXPECT_EQ(TicksFrom(Demux().VideoPts, TimeStamp{c.nextTicks}), c.distance);
    }
}

TEST_F(DemuxTest, EndAndReadErrorStopWithTheirStatus)
{
    for (bool fails : {false, true}) {
        SetUp();
        std::vector<uint8_t> s;
        AddPack(s);
        AddPes(s, 0xE0, Pattern(100, 1));
        UseMemory(s);
        g_memFails = fails;
        const std::vector<uint8_t> got = DrainVideo();
        EXPECT_EQ(Engine().EngineStatus, fails ? kStatusReadError : kStatusEndOfInput);
        EXPECT_GE(got.size(), 96u);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 96, Pattern(100, 1).begin()));
    }
}

TEST_F(DemuxTest, ScanModeNamesStreamsAndNavigationGivesCells)
{
    EngineTitleTable().Titles.resize(1);
    Engine().StreamMode = EngineStreamMode::kScan;
    std::vector<uint8_t> s;
    AddPack(s);
    // Navigation pack: PCI then DSI with VOB id 3 and cell id 2.
    AddPes(s, 0xE0, {}, 100);
    std::vector<uint8_t> pci(20, 0);
    std::vector<uint8_t> dsi(40, 0);
    dsi[0] = 1;
    dsi[25] = 0;
    dsi[26] = 3;
    dsi[28] = 2;
    AddPack(s);
    for (const auto* p : {&pci, &dsi}) {
        s.insert(s.end(), {0x00, 0x00, 0x01, 0xBF, uint8_t(p->size() >> 8), uint8_t(p->size())});
        s.insert(s.end(), p->begin(), p->end());
    }
    AddPrivate1(s, 0x80, Ac3Body(Pattern(20, 1)), 400);
    AddPrivate1(s, 0xA1, LpcmBody(Pattern(20, 1)));
    AddPrivate1(s, 0x23, Pattern(20, 1));
    AddPes(s, 0xC2, {0x00, 0xFF, 0xFD, 0x90, 0x00});
    AddPes(s, 0xE0, {1, 2, 3, 4});
    UseMemory(s);
    VideoOpenDemuxReader();
    const TitleInfo& t = EngineTitleTable().Titles[0];
    EXPECT_EQ(t.AudioNames[0], "[00] AC3 audio");
    EXPECT_EQ(t.AudioNames[1], "[01] LPCM audio");
    EXPECT_EQ(t.AudioNames[2], "[02] MPA (48000Hz Layer 2)");
    EXPECT_EQ(t.AudioCodings[1], 5);
    EXPECT_EQ(t.SubpictureNames[3], "[03] subtitle");
    EXPECT_EQ(Demux().NavVobId, 3);
    EXPECT_EQ(Demux().NavCellId, 2);
    EXPECT_DOUBLE_EQ(DemuxScanSeconds(), 0.0);  // the clock counts from the first audio stamp, 400 ms
    EXPECT_TRUE(Decoded().ac3.empty());
    EXPECT_TRUE(Decoded().spu.empty());

    // A new VOB carries the clock on from its last stamp (900 ms, 0.5 s on),
    // once; its later DSI packets do not, and its stamps count from its first.
    s.clear();
    for (int vob : {3, 4, 4}) {
        AddPack(s);
        dsi[26] = uint8_t(vob);
        for (const auto* p : {&pci, &dsi}) {
            s.insert(s.end(), {0x00, 0x00, 0x01, 0xBF, uint8_t(p->size() >> 8), uint8_t(p->size())});
            s.insert(s.end(), p->begin(), p->end());
        }
        AddPrivate1(s, 0x80, Ac3Body(Pattern(20, 1)), 900);
    }
    AddPes(s, 0xE0, {1, 2, 3, 4});
    UseMemory(s);
    VideoOpenDemuxReader();
    EXPECT_EQ(Demux().NavVobId, 4);
    EXPECT_NEAR(DemuxScanSeconds(), 0.5, 1e-9);
}

// The scan names every audio stream: MPEG audio with an MPEG-1 packet header
// (a VCD's) as well as with an MPEG-2 one, and a stream number used by
// several codings once per coding: the first at the number's place, the
// others after the eight places. LPCM names come with the packets' format.
TEST_F(DemuxTest, ScanNamesEveryCodingOfEveryNumber)
{
    EngineTitleTable().Titles.resize(1);
    Engine().StreamMode = EngineStreamMode::kScan;
    std::vector<uint8_t> s;
    AddPack(s);
    AddPes(s, 0xE0, {}, 100);
    AddPrivate1(s, 0x80, Ac3Body(Pattern(20, 1)), 400);
    AddPrivate1(s, 0xA0, {0x01, 0x00, 0x01, 0x00, 0x81, 0x80, 1, 2, 3, 4});  // 24-bit, 48 kHz, 2 channels
    AddPrivate1(s, 0x80, Ac3Body(Pattern(20, 1)));                           // named already
    AddPes(s, 0xC0, {0x00, 0xFF, 0xFD, 0x90, 0x00});
    // MPEG-1 packet header: STD buffer field, then a time stamp.
    const std::vector<uint8_t> mpeg1 = {0x40, 0x20, 0x21, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xFD, 0x90, 0x00};
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xC3, 0x00, uint8_t(mpeg1.size())});
    s.insert(s.end(), mpeg1.begin(), mpeg1.end());
    AddPes(s, 0xE0, {1, 2, 3, 4});
    UseMemory(s);
    VideoOpenDemuxReader();
    const TitleInfo& t = EngineTitleTable().Titles[0];
    EXPECT_EQ(t.AudioNames[0], "[00] AC3 audio");
    EXPECT_EQ(t.AudioNames[3], "[03] MPA (48000Hz Layer 2)");
    EXPECT_EQ(t.AudioCodings[3], 3);
    EXPECT_EQ(t.AudioNames[8], "[00] LPCM audio");
    EXPECT_EQ(t.AudioFormats[8], 0x81);
    EXPECT_EQ(t.AudioNames[9], "[00] MPA (48000Hz Layer 2)");
    for (int k : {0, 8, 9})
        EXPECT_EQ(t.AudioStreams[std::size_t(k)], 0) << k;
    EXPECT_TRUE(t.AudioNames[10].empty());
    EXPECT_TRUE(Decoded().mpa.empty());
}

TEST_F(DemuxTest, CellTimeBaseCountsTheCellsBeforeThePosition)
{
    TitleInfo t;
    for (int vob : {1, 1, 2, 3}) {
        CellEntry c;
        c.VobId = uint16_t(vob);
        c.PlaybackSeconds = 10 * vob;
        t.Cells.push_back(c);
    }
    EngineTitleTable().Titles = {t};
    DvdInputContext().titleIndex = 0;
    Demux().NavVobId = 3;
    EXPECT_DOUBLE_EQ(EngineCellTimeBase(), 10 + 10 + 20);
    Demux().NavVobId = 1;
    EXPECT_DOUBLE_EQ(EngineCellTimeBase(), 0);
    // A scanned title counts the files before the one being read (the first here).
    EngineTitleTable().Titles[0].Scanned = 1;
    EXPECT_DOUBLE_EQ(EngineCellTimeBase(), 0);
}

TEST_F(DemuxTest, DvdSubpicturesReachTheirDecoderUnchanged)
{
    const std::string vob = Fixture("dvd_pal/VIDEO_TS/VTS_01_1.VOB");
    const AudioTrack track = FindStream(vob, "dvd_subtitle", "s");
    const auto spu = Extract(vob, "-map 0:s:" + std::to_string(std::max(track.order, 0)) + " -c copy -f data", "s.bin");
    ASSERT_FALSE(spu.empty());
    Engine().SubpictureStream = track.number;
    OpenFile(vob);
    DrainVideo();
    EXPECT_TRUE(Decoded().spu == spu) << Decoded().spu.size() << " vs " << spu.size();
}

TEST_F(DemuxTest, ChosenSubpictureStreamGoesToTheDecoder)
{
    std::vector<uint8_t> s;
    AddPack(s);
    AddPrivate1(s, 0x21, Pattern(30, 1));
    AddPrivate1(s, 0x20, Pattern(30, 2));
    AddPes(s, 0xE0, {1, 2, 3, 4});
    UseMemory(s);
    Engine().SubpictureStream = 1;
    VideoOpenDemuxReader();
    EXPECT_EQ(Decoded().spu, Pattern(30, 1));
}

// Lengths from the stream never reach past a packet or the buffer.
TEST_F(DemuxTest, DamagedHeadersAreSkipped)
{
    std::vector<uint8_t> s;
    AddPack(s);
    // Header data length beyond the packet, an LPCM packet too short for its header,
    // an MPEG-1 header of no known form.
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xBD, 0x00, 0x04, 0x81, 0x80, 0xF0, 0x80});
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xBD, 0x00, 0x06, 0x81, 0x00, 0x00, 0xA0, 0x01, 0x02});
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xC0, 0x00, 0x03, 0x55, 0x66, 0x77});
    s.insert(s.end(), {0x00, 0x00, 0x01, 0xE0, 0x00, 0x02, 0x81, 0x80});
    AddPes(s, 0xE0, {9, 8, 7, 6});
    UseMemory(s);
    Engine().AudioStream = 0;
    Engine().AudioDecodeKind = 0;
    VideoOpenDemuxReader();
    EXPECT_EQ(VideoBits().window, 0x09080706u);
    EXPECT_TRUE(Decoded().fifo.empty());
    EXPECT_TRUE(Decoded().mpa.empty());
}

}  // namespace
