// The video encoder end to end, judged by independent decoders: ffmpeg and
// libmpeg2 (mpeg2dec) decode every stream without a message and with the
// input's picture count, the encoder's own reconstruction equals ffmpeg's
// decoding within inverse-DCT mismatch, ffmpeg's header trace shows the
// syntax, and a VBV model written here from the stream's own bit rate,
// buffer size and vbv_delay values finds no overflow or underflow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "mpegenc/video/encoder_state.h"
#include "mpegenc/video/video_encoder.h"
#include "tests/support/recording_host.h"
#include "tests/support/tool_pipe.h"

namespace {

// I420 pictures made by ffmpeg's test sources.
std::vector<uint8_t> SourcePictures(const std::string& filter, int width, int height, int frames)
{
    std::string out, err;
    const std::string graph = filter + "=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25";
    EXPECT_TRUE(RunToolCapture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", graph, "-frames:v",
                                std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"},
                               &out, &err))
        << err;
    return std::vector<uint8_t>(out.begin(), out.end());
}

struct Encoded {
    std::vector<uint8_t> bytes;
    std::vector<VideoUnit> units;
    std::vector<int> displayNumbers;            // per unit
    std::map<int, std::vector<uint8_t>> recon;  // display number -> I420 of the picture size
    bool lengthsExact = true;                   // every unit's bytes could be taken at once
    std::vector<RateControlState> rate;         // rate control after each picture
};

Encoded* g_collect = nullptr;

void CopyPicture(const EncFrame& frame, std::vector<uint8_t>* out)
{
    const MpegEncSettings& s = MpegEncConfig();
    const MpegEncState& st = EncState();
    for (int c = 0; c < 3; c++) {
        const int w = c ? s.Width / 2 : s.Width, h = c ? s.Height / 2 : s.Height;
        const int stride = c ? st.chromaWidth : st.codedWidth;
        for (int y = 0; y < h; y++)
            out->insert(out->end(), frame.plane[c] + y * stride, frame.plane[c] + y * stride + w);
    }
}

int CollectUnit(void*, const VideoUnit& unit)
{
    Encoded& e = *g_collect;
    std::vector<uint8_t> bytes(unit.length);
    const int got = BitWriterTake(MpegEncBitWriter(), bytes.data(), int(unit.length));
    if (got != int(unit.length))
        e.lengthsExact = false;
    e.bytes.insert(e.bytes.end(), bytes.begin(), bytes.begin() + std::max(got, 0));
    e.units.push_back(unit);
    const MpegEncState& st = EncState();
    e.displayNumbers.push_back(st.displayNumber);
    e.rate.push_back(st.rc);
    CopyPicture(unit.pictureType == kPictureB ? st.aux : st.newRef, &e.recon[st.displayNumber]);
    return 1;
}

// Encodes I420 pictures (or 4:4:4 ones when the settings say so) in the
// writer's rhythm, keeping the reconstruction of every picture (B-pictures
// too, unless `reconstructB` is false as in the program).
Encoded Encode(const MpegEncSettings& settings, const std::vector<uint8_t>& pictures, bool reconstructB = true)
{
    Encoded e;
    g_collect = &e;
    MpegEncConfig() = settings;
    MpegEncSetUnitSink(CollectUnit, nullptr);
    const size_t luma = size_t(settings.Width) * settings.Height;
    const size_t chroma = settings.InputChromaFormat == 3 ? luma : luma / 4;
    const size_t frameSize = luma + 2 * chroma;
    EXPECT_EQ(MpegEncInit(), 1);
    EncState().reconstructBPictures = reconstructB;
    for (size_t offset = 0; offset + frameSize <= pictures.size(); offset += frameSize) {
        EncPicture p;
        p.Y = pictures.data() + offset;
        p.U = p.Y + luma;
        p.V = p.U + chroma;
        EXPECT_EQ(MpegEncFeedPicture(p), 1);
    }
    MpegEncFinish();
    std::vector<uint8_t> tail(BitWriterPending(MpegEncBitWriter()));
    const int got = BitWriterTake(MpegEncBitWriter(), tail.data(), int(tail.size()));
    e.bytes.insert(e.bytes.end(), tail.begin(), tail.begin() + got);
    MpegEncSetUnitSink(nullptr, nullptr);
    g_collect = nullptr;
    return e;
}

std::string WriteTemp(const std::vector<uint8_t>& bytes, const char* suffix)
{
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/kestomar-venc-XXXXXX");
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    const std::string path = std::string(name) + suffix;
    std::rename(name, path.c_str());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += double(a[i] - b[i]) * (a[i] - b[i]);
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// ---- the stream table --------------------------------------------------------------

struct StreamCase {
    const char* name;
    EncStreamType type;
    int width, height;
    double rate;
    int frames;
    int cpuKind, idctKind, searchLevel;
    bool pulldown, customMatrix, flatNonIntra;
};

const StreamCase kStreams[] = {
    {"vcd_pal", EncStreamType::Vcd, 352, 288, 25, 32, 0, 0, 0, false, false, false},
    {"vcd_ntsc_exhaustive_double", EncStreamType::Vcd, 352, 240, 29.97, 30, 3, 2, 2, false, false, false},
    {"svcd_pal", EncStreamType::Svcd, 480, 576, 25, 31, 1, 1, 0, false, false, false},
    {"svcd_ntsc_pulldown", EncStreamType::Svcd, 480, 480, 23.976, 20, 0, 0, 1, true, false, false},
    {"svcd_ntsc_portable_matrix", EncStreamType::Svcd, 480, 480, 29.97, 17, 7, 2, 0, false, true, false},
    {"vcd_matrix_flat_odd_size", EncStreamType::Vcd, 200, 122, 25, 8, 0, 0, 3, false, true, true},
};

class EncoderStreams : public ::testing::TestWithParam<StreamCase> {};

MpegEncSettings SettingsFor(const StreamCase& c)
{
    MpegEncSettings s;
    MpegEncPreset(s, c.type, c.width, c.height, c.rate, c.type == EncStreamType::Vcd ? 1150000 : 2500000);
    s.CpuKind = c.cpuKind;
    s.IdctKind = c.idctKind;
    s.SearchLevel = c.searchLevel;
    s.Pulldown = c.pulldown;
    s.FlatNonIntraMatrix = c.flatNonIntra;
    if (c.customMatrix) {
        s.LoadIntraMatrix = 1;
        for (int i = 0; i < 64; i++)
            s.IntraMatrix[i] = uint8_t(8 + (i % 8) * 3 + (i / 8) * 2);
    }
    return s;
}

TEST_P(EncoderStreams, DecodersAgreeWithTheReconstruction)
{
    const StreamCase& c = GetParam();
    RecordingHost host;
    const auto pictures = SourcePictures("testsrc2", c.width, c.height, c.frames);
    const Encoded e = Encode(SettingsFor(c), pictures);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
    EXPECT_TRUE(e.lengthsExact) << "a unit's length counted bytes that were not there";
    ASSERT_EQ(int(e.units.size()), c.frames) << "every input picture is coded";
    const std::string path = WriteTemp(e.bytes, c.type == EncStreamType::Vcd ? ".m1v" : ".m2v");

    std::string decoded, err;
    ASSERT_TRUE(RunToolCapture(
        {"ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
        &decoded, &err));
    EXPECT_EQ(err, "") << "ffmpeg reported errors";
    const size_t frameSize = size_t(c.width) * c.height * 3 / 2;
    ASSERT_EQ(decoded.size(), frameSize * size_t(c.frames));
    for (int f = 0; f < c.frames; f++) {
        ASSERT_TRUE(e.recon.count(f)) << f;
        const auto* d = reinterpret_cast<const uint8_t*>(decoded.data()) + frameSize * size_t(f);
        EXPECT_GE(Psnr(e.recon.at(f).data(), d, frameSize), 50.0) << "display picture " << f;
        // And the stream resembles its source (a loose check against gross coding faults).
        EXPECT_GE(Psnr(pictures.data() + frameSize * size_t(f), d, frameSize), 20.0) << "display picture " << f;
    }

    std::string out;
    ASSERT_TRUE(RunToolCapture({"mpeg2dec", "-o", "null", path}, &out, &err));
    EXPECT_NE((out + err).find(std::to_string(c.frames) + " frames decoded"), std::string::npos) << out << err;
    unlink(path.c_str());

    // The program leaves B-pictures unreconstructed: the stream stays the same.
    EXPECT_EQ(Encode(SettingsFor(c), pictures, false).bytes, e.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderStreams, ::testing::ValuesIn(kStreams),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- syntax through ffmpeg's header trace --------------------------------------------

// (syntax element, value) pairs of ffmpeg's trace, packets marked by "packet".
std::vector<std::pair<std::string, long>> TraceHeaders(const std::string& path)
{
    std::string out, err;
    EXPECT_TRUE(RunToolCapture(
        {"ffmpeg", "-hide_banner", "-i", path, "-c:v", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"}, &out,
        &err));
    std::vector<std::pair<std::string, long>> fields;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("[trace_headers") == std::string::npos)
            continue;
        if (line.find("Packet:") != std::string::npos) {
            fields.emplace_back("packet", 0);
            continue;
        }
        const size_t eq = line.rfind(" = ");
        if (eq == std::string::npos)
            continue;
        std::istringstream words(line.substr(line.find(']') + 1));
        long position;
        std::string name;
        if (!(words >> position >> name))
            continue;
        fields.emplace_back(name, std::strtol(line.c_str() + eq + 3, nullptr, 10));
    }
    return fields;
}

struct TracedPicture {
    std::map<std::string, long> values;
    bool userData = false;
};

std::vector<TracedPicture> TracedPictures(const std::vector<std::pair<std::string, long>>& fields)
{
    std::vector<TracedPicture> pictures;
    for (const auto& [name, value] : fields) {
        if (name == "packet")
            pictures.emplace_back();
        if (pictures.empty())
            continue;
        if (name == "user_data_start_code")
            pictures.back().userData = true;
        if (!pictures.back().values.count(name))
            pictures.back().values[name] = value;
    }
    return pictures;
}

// An SVCD stream of 23.976 Hz film shown at 29.97 Hz by 3:2 pulldown.
Encoded EncodePulldown(int width, int height, int frames)
{
    MpegEncSettings s;
    MpegEncPreset(s, EncStreamType::Svcd, width, height, 23.976, 2500000);
    s.Pulldown = 1;
    return Encode(s, SourcePictures("testsrc2", width, height, frames));
}

TEST(EncoderSyntax, SvcdHeadersAndPulldownFlags)
{
    RecordingHost host;
    const Encoded e = EncodePulldown(480, 480, 31);
    const std::string path = WriteTemp(e.bytes, ".m2v");
    const auto pictures = TracedPictures(TraceHeaders(path));
    unlink(path.c_str());
    ASSERT_EQ(pictures.size(), 31u);
    const auto& first = pictures[0].values;
    EXPECT_EQ(first.at("horizontal_size_value"), 480);
    EXPECT_EQ(first.at("vertical_size_value"), 480);
    EXPECT_EQ(first.at("aspect_ratio_information"), 2);
    EXPECT_EQ(first.at("frame_rate_code"), 4) << "29.97 Hz shown under pulldown";
    EXPECT_EQ(first.at("bit_rate_value"), 6250);
    EXPECT_EQ(first.at("vbv_buffer_size_value"), 112);
    EXPECT_EQ(first.at("profile_and_level_indication"), 0x48);
    EXPECT_EQ(first.at("progressive_sequence"), 0);
    EXPECT_EQ(first.at("chroma_format"), 1);
    EXPECT_EQ(first.at("closed_gop"), 1);
    EXPECT_EQ(first.at("intra_dc_precision"), 1);
    EXPECT_EQ(first.at("picture_structure"), 3);
    EXPECT_EQ(first.at("frame_pred_frame_dct"), 1);
    EXPECT_EQ(first.at("q_scale_type"), 0);
    EXPECT_EQ(first.at("intra_vlc_format"), 0);
    EXPECT_EQ(first.at("alternate_scan"), 0);
    // Pulldown: (top_field_first, repeat_first_field, progressive_frame) by display number mod 4.
    const int expected[4][3] = {{1, 1, 1}, {0, 0, 0}, {0, 1, 1}, {1, 0, 0}};
    int groupBase = 0;
    for (size_t n = 0; n < pictures.size(); n++) {
        const auto& v = pictures[n].values;
        const int type = int(v.at("picture_coding_type"));
        if (v.count("time_code"))
            groupBase = e.displayNumbers[n] - int(v.at("temporal_reference"));
        const int display = groupBase + int(v.at("temporal_reference"));
        EXPECT_EQ(display, e.displayNumbers[n]);
        const auto* flags = expected[display % 4];
        EXPECT_EQ(v.at("top_field_first"), flags[0]) << display;
        EXPECT_EQ(v.at("repeat_first_field"), flags[1]) << display;
        EXPECT_EQ(v.at("progressive_frame"), flags[2]) << display;
        EXPECT_EQ(v.at("chroma_420_type"), flags[2]) << "equals progressive_frame";
        EXPECT_EQ(pictures[n].userData, type == kPictureI) << "scan information in I-pictures only";
        if (type != kPictureI) {
            EXPECT_NE(v.at("f_code[0][0]"), 15);
        }
        if (type != kPictureB) {
            EXPECT_EQ(v.at("f_code[1][0]"), 15);
        }
    }
    // Picture 13 in coding order opens the second, open group with display 15.
    EXPECT_EQ(e.displayNumbers[13], 15);
    EXPECT_EQ(pictures[13].values.at("closed_gop"), 0);
    EXPECT_EQ(pictures[13].values.at("temporal_reference"), 2);
    EXPECT_EQ(pictures[14].values.at("temporal_reference"), 0);
    EXPECT_EQ(pictures[15].values.at("temporal_reference"), 1);
    EXPECT_EQ(pictures[13].values.count("sequence_header_code"), 1u) << "repeated sequence header";
}

TEST(EncoderSyntax, CodingOrderTimeStampsAndTheLastPictures)
{
    RecordingHost host;
    for (int frames : {7, 8, 9}) {
        MpegEncSettings s;
        MpegEncPreset(s, EncStreamType::Vcd, 64, 48, 25, 1150000);
        const Encoded e = Encode(s, SourcePictures("testsrc2", 64, 48, frames));
        std::vector<int> expectedOrder = {0, 3, 1, 2, 6, 4, 5};
        if (frames == 8)
            expectedOrder.push_back(7);
        if (frames == 9)
            expectedOrder.insert(expectedOrder.end(), {8, 7});
        EXPECT_EQ(e.displayNumbers, expectedOrder) << frames << " pictures";
        for (size_t n = 0; n < e.units.size(); n++) {
            const VideoUnit& u = e.units[n];
            EXPECT_EQ(u.dts, int64_t(n) * 1080000) << "one 25 Hz frame per decoding step";
            EXPECT_EQ(u.pts, int64_t(e.displayNumbers[n] + 1) * 1080000);
            EXPECT_GE(u.pts, u.dts);
            const int display = e.displayNumbers[n];
            const bool anchor = display == 0 || display % 3 == 0 || size_t(display) == size_t(frames - 1);
            EXPECT_EQ(u.pictureType == kPictureB, !anchor) << display;
        }
    }
}

TEST(EncoderSyntax, PulldownTimeStampsFollowTheFieldCounts)
{
    RecordingHost host;
    const Encoded e = EncodePulldown(64, 64, 12);
    std::map<int, int64_t> ptsByDisplay;
    for (size_t n = 0; n < e.units.size(); n++) {
        ptsByDisplay[e.displayNumbers[n]] = e.units[n].pts;
        if (n > 0) {
            EXPECT_GT(e.units[n].dts, e.units[n - 1].dts);
        }
        EXPECT_GE(e.units[n].pts, e.units[n].dts);
    }
    // Pictures last 3, 2, 3, 2 fields of 1001/60000 s.
    for (int f = 1; f < 12; f++)
        EXPECT_EQ(ptsByDisplay[f] - ptsByDisplay[f - 1], ((f - 1) % 2 == 0 ? 3 : 2) * 450450) << f;
}

// The complexity weights follow what each picture cost at its quantisers,
// and the P and B virtual buffers carry over from one group to the next.
TEST(EncoderRateControl, WeightsAdaptAndVirtualBuffersCarryOver)
{
    RecordingHost host;
    MpegEncSettings s;
    MpegEncPreset(s, EncStreamType::Vcd, 352, 288, 25, 1150000);
    const Encoded e = Encode(s, SourcePictures("testsrc2", 352, 288, 19));
    ASSERT_EQ(e.units.size(), 19u);
    const int mbCount = 22 * 18;
    for (size_t n = 0; n < e.units.size(); n++) {
        const RateControlState& rc = e.rate[n];
        ASSERT_GT(rc.quantSum, 0);
        // The weight follows the coded bits; stuffing zeros are left out.
        EXPECT_LE(rc.coded, rc.S);
        EXPECT_GT(rc.coded, 0);
        const int32_t weight = int32_t(std::floor(rc.coded * (0.5 * rc.quantSum / mbCount) + 0.5));
        const int type = e.units[n].pictureType;
        EXPECT_EQ(type == kPictureI ? rc.Xi : type == kPictureP ? rc.Xp : rc.Xb, weight) << "picture " << n;
    }
    // Coding order: I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 P12 B10 B11 | I15 B13 B14 P18 ...
    ASSERT_EQ(e.displayNumbers[13], 15);
    ASSERT_EQ(e.units[16].pictureType, kPictureP);
    const RateControlState& beforeFirstP = e.rate[15];
    EXPECT_NE(beforeFirstP.d0p, 0);
    const int expectedStart = std::clamp(2 * int(std::floor(beforeFirstP.d0p * 31.0 / beforeFirstP.r + 0.5)), 2, 62);
    EXPECT_EQ(e.rate[16].startQuant, expectedStart)
        << "the second group's first P starts from the first group's buffer";
}

// ---- the VBV, read back from the stream ---------------------------------------------

struct VbvPicture {
    double startCodeEnd;  // bit position right after the picture start code
    double dataEnd;       // bit position where the next picture's data (headers included) begins
    int vbvDelay;
};

struct StreamVbv {
    double bitRate = 0;
    double bufferBits = 0;
    std::vector<VbvPicture> pictures;
};

// Reads bit_rate, vbv_buffer_size and each picture's vbv_delay from the
// start codes of an elementary stream.
StreamVbv ReadVbv(const std::vector<uint8_t>& s)
{
    StreamVbv v;
    bool inPicture = false;
    for (size_t i = 0; i + 8 < s.size(); i++) {
        if (s[i] || s[i + 1] || s[i + 2] != 1)
            continue;
        const uint8_t code = s[i + 3];
        const bool slice = code >= 0x01 && code <= 0xAF;
        if (code == 0xB3 && v.bitRate == 0) {
            v.bitRate = 400.0 * double((uint32_t(s[i + 8]) << 10) | (uint32_t(s[i + 9]) << 2) | (s[i + 10] >> 6));
            v.bufferBits = 16384.0 * double(((s[i + 10] & 0x1F) << 5) | (s[i + 11] >> 3));
        }
        if (!slice && code != 0xB5 && code != 0xB2 && inPicture) {
            v.pictures.back().dataEnd = 8.0 * double(i);
            inPicture = false;
        }
        if (code == 0x00) {
            const uint32_t bits =
                (uint32_t(s[i + 4]) << 24) | (uint32_t(s[i + 5]) << 16) | (uint32_t(s[i + 6]) << 8) | s[i + 7];
            v.pictures.push_back({8.0 * double(i + 4), 0, int((bits >> 3) & 0xFFFF)});
            inPicture = true;
        }
    }
    if (inPicture)
        v.pictures.back().dataEnd = 8.0 * double(s.size());
    return v;
}

// Holds a VCD stream of `frames` pictures to the decoder buffer its
// sequence header and vbv_delay values describe: every picture has arrived
// when it is decoded, and what waits never exceeds the buffer; the stream
// keeps the constant rate.
void ExpectVcdBufferHolds(const std::vector<uint8_t>& bytes, int frames)
{
    const StreamVbv v = ReadVbv(bytes);
    ASSERT_EQ(v.bitRate, 1150000.0);
    ASSERT_EQ(v.bufferBits, 20 * 16384.0);
    ASSERT_EQ(int(v.pictures.size()), frames);
    const double tick = 1.0 / 90000;
    double removed = 0;  // bits the decoder has taken out of the buffer
    for (size_t n = 0; n < v.pictures.size(); n++) {
        const VbvPicture& p = v.pictures[n];
        ASSERT_NE(p.vbvDelay, 0xFFFF);
        const double decodeTime = p.startCodeEnd / v.bitRate + p.vbvDelay * tick;
        // Underflow: the whole picture has arrived when it is decoded.
        EXPECT_LE(p.dataEnd / v.bitRate, decodeTime + 2 * tick) << "picture " << n << " arrives late";
        // Overflow: what arrived and was not yet removed fits in the buffer.
        const double arrived = std::min(decodeTime * v.bitRate, 8.0 * double(bytes.size()));
        EXPECT_LE(arrived - removed, v.bufferBits + 2 * tick * v.bitRate) << "picture " << n << " overflows";
        removed = p.dataEnd;
    }
    const double averageRate = 8.0 * double(bytes.size()) / (frames / 25.0);
    EXPECT_NEAR(averageRate, 1150000.0, 0.02 * 1150000.0);
}

TEST(EncoderVbv, SixtySecondsOfBusyVcdNeitherOverflowNorUnderflow)
{
    RecordingHost host;
    MpegEncSettings s;
    MpegEncPreset(s, EncStreamType::Vcd, 352, 288, 25, 1150000);
    const int frames = 1500;
    const size_t frameSize = 352 * 288 * 3 / 2;
    ToolReader source;
    ASSERT_TRUE(source.Start({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                              "testsrc2=size=352x288:rate=25,noise=alls=12:allf=t", "-frames:v", std::to_string(frames),
                              "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"}));
    Encoded e;
    g_collect = &e;
    MpegEncConfig() = s;
    MpegEncSetUnitSink(CollectUnit, nullptr);
    ASSERT_EQ(MpegEncInit(), 1);
    std::vector<uint8_t> picture(frameSize);
    int fed = 0;
    while (source.ReadExactly(picture.data(), frameSize)) {
        EncPicture p{picture.data(), picture.data() + 352 * 288, picture.data() + 352 * 288 * 5 / 4};
        ASSERT_EQ(MpegEncFeedPicture(p), 1);
        e.recon.clear();  // only the bytes matter here
        fed++;
    }
    EXPECT_TRUE(source.Finish());
    ASSERT_EQ(fed, frames);
    const MpegEncCounts counts = MpegEncStatistics();
    MpegEncFinish();
    MpegEncSetUnitSink(nullptr, nullptr);
    g_collect = nullptr;
    EXPECT_EQ(counts.vbvOverflows, 0);
    EXPECT_EQ(counts.vbvUnderflows, 0);

    ExpectVcdBufferHolds(e.bytes, frames);
}

// The share of a stream's bytes that are stuffing: zero bytes before a start
// code beyond the two of its prefix.
double StuffingShare(const std::vector<uint8_t>& s)
{
    size_t zeros = 0;
    for (size_t i = 0; i + 2 < s.size(); i++) {
        if (s[i] || s[i + 1] || s[i + 2] != 1)
            continue;
        for (size_t q = i; q > 0 && s[q - 1] == 0; q--)
            zeros++;
    }
    return double(zeros) / double(s.size());
}

// Noisy sources that TM5 alone codes below the rate: the pictures use the
// bits the constant rate delivers, so that zeros fill under 2% of the
// stream, and the decoder buffer still holds every picture.
TEST(EncoderRateControl, NoisySourcesSpendTheRateInsteadOfStuffing)
{
    RecordingHost host;
    const int frames = 150;
    const char* const sources[] = {
        "mandelbrot=size=352x288:rate=25,noise=alls=20:allf=t",
        "testsrc2=size=1056x288:rate=25,crop=352:288:x='mod(t*40,704)':y=0,noise=alls=20:allf=t",
    };
    for (const char* graph : sources) {
        SCOPED_TRACE(graph);
        std::string out, err;
        ASSERT_TRUE(RunToolCapture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", graph, "-frames:v",
                                    std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"},
                                   &out, &err))
            << err;
        MpegEncSettings s;
        MpegEncPreset(s, EncStreamType::Vcd, 352, 288, 25, 1150000);
        const Encoded e = Encode(s, std::vector<uint8_t>(out.begin(), out.end()), false);
        ASSERT_EQ(int(e.units.size()), frames);
        EXPECT_LT(StuffingShare(e.bytes), 0.02);
        EXPECT_EQ(e.rate.back().oversizedPictures, 0);
        ExpectVcdBufferHolds(e.bytes, frames);
    }
}

}  // namespace
