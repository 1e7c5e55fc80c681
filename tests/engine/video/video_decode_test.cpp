// The video decoder against the pictures that ffmpeg's and libmpeg2's own
// decoders make of streams encoded by ffmpeg, and its behaviour on damaged,
// truncated and invalid streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/status.h"
#include "engine/input/dvd_input.h"
#include "engine/video/video.h"
#include "engine/video/video_bits.h"
#include "engine/video/video_dsp.h"
#include "platform/cpu_features.h"
#include "tests/support/video_test_util.h"

namespace {

struct StreamCase {
    const char* name;  // fixture base name
    const char* ext;
    bool intraOnly;
};

const StreamCase kStreams[] = {
    {"m2_prog", "m2v", false}, {"m2_ilace", "m2v", false}, {"m2_altscan", "m2v", false}, {"m2_intravlc", "m2v", false},
    {"m2_nlq", "m2v", false},  {"m2_dc10", "m2v", false},  {"m2_matrix", "m2v", false},  {"m2_intra", "m2v", true},
    {"m2_odd", "m2v", false},  {"m2_ntsc", "m2v", false},  {"m1_vcd", "m1v", false},     {"m1_intra", "m1v", true},
};

// Every stream gives ffmpeg's number of pictures, in display order, each within
// 48 dB PSNR of ffmpeg's picture (intra-only streams within 1 per sample). The
// two decoders differ only in the rounding of their inverse transforms, and
// ffmpeg applies mismatch control, which this decoder leaves out; measured
// values lie between 59 and 72 dB.
class VideoAgainstFfmpeg : public ::testing::TestWithParam<int> {};

TEST_P(VideoAgainstFfmpeg, MatchesFfmpegPictures)
{
    const int idct = GetParam();
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(std::string(c.name) + " idct " + std::to_string(idct));
        std::vector<uint8_t> stream = ReadVideoFixture(std::string("video_") + c.name + "." + c.ext);
        std::vector<uint8_t> oracle = ReadVideoFixture(std::string("video_") + c.name + ".yuv");
        if (stream.empty() || oracle.empty())
            continue;
        std::vector<DecodedPicture> pictures = DecodeVideo(stream, idct);
        EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
        ASSERT_FALSE(pictures.empty());
        const size_t frameSize = pictures[0].data.size();
        EXPECT_EQ(pictures.size(), oracle.size() / frameSize);
        for (size_t i = 0; i < pictures.size() && (i + 1) * frameSize <= oracle.size(); i++) {
            EXPECT_EQ(pictures[i].displayNumber, int(i));
            PictureDifference d = ComparePictures(pictures[i].data.data(), oracle.data() + i * frameSize, frameSize);
            EXPECT_GE(d.psnr, 48.0) << "picture " << i;
            if (c.intraOnly) {
                EXPECT_LE(d.maxError, 1) << "picture " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(IdctChoices, VideoAgainstFfmpeg, ::testing::Values(1, 2, 3, 4));

// The routines chosen for this processor give the portable routines' pictures
// bit for bit over whole streams, in both prediction families of the table
// (IdctChoice 1 and 2), field prediction and dual prime included.
TEST(VideoDecoder, ProcessorRoutinesGiveTheReferencePictures)
{
    for (const char* name : {"m2_ilace.m2v", "m1_vcd.m1v"}) {
        std::vector<uint8_t> stream = ReadVideoFixture(std::string("video_") + name);
        if (stream.empty())
            continue;
        for (int idct : {1, 2}) {
            SCOPED_TRACE(std::string(name) + " idct " + std::to_string(idct));
            VideoDspSelect(0);
            const std::vector<DecodedPicture> reference = DecodeVideo(stream, idct);
            VideoDspSelect(CpuFeatures());
            const std::vector<DecodedPicture> chosen = DecodeVideo(stream, idct);
            ASSERT_FALSE(reference.empty());
            ASSERT_EQ(chosen.size(), reference.size());
            for (std::size_t i = 0; i < chosen.size(); i++)
                EXPECT_TRUE(chosen[i].data == reference[i].data) << "picture " << i;
        }
    }
}

// libmpeg2's mpeg2dec writes one PGM per picture: Y, then each chroma row as
// U and V side by side. It does not hand over the stream's last pictures, so
// the pictures it gives are compared.
TEST(VideoDecoder, MatchesLibmpeg2Pictures)
{
    for (const char* name : {"m2_prog.m2v", "m1_vcd.m1v"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> stream = ReadVideoFixture(std::string("video_") + name);
        std::string base = std::string(name).substr(0, std::string(name).find('.'));
        std::vector<uint8_t> pgm = ReadVideoFixture("video_" + base + ".pgm");
        if (stream.empty() || pgm.empty())
            continue;
        std::vector<DecodedPicture> pictures = DecodeVideo(stream, 1);
        ASSERT_FALSE(pictures.empty());
        size_t pos = 0, index = 0, compared = 0;
        while (pos < pgm.size() && index < pictures.size()) {
            int w = 0, h = 0, maxval = 0, used = 0;
            ASSERT_EQ(std::sscanf(reinterpret_cast<const char*>(pgm.data() + pos), "P5\n%d %d\n%d\n%n", &w, &h, &maxval,
                                  &used),
                      3);
            pos += size_t(used);
            const uint8_t* img = pgm.data() + pos;
            const DecodedPicture& p = pictures[index++];
            int lumaRows = h * 2 / 3;
            ASSERT_LE(p.width, w);
            std::vector<uint8_t> ours, theirs;
            for (int y = 0; y < p.height; y++) {
                ours.insert(ours.end(), p.data.begin() + y * p.width, p.data.begin() + (y + 1) * p.width);
                theirs.insert(theirs.end(), img + y * w, img + y * w + p.width);
            }
            const uint8_t* cb = p.data.data() + p.width * p.height;
            const uint8_t* cr = cb + (p.width / 2) * (p.height / 2);
            for (int y = 0; y < p.height / 2; y++) {
                ours.insert(ours.end(), cb + y * (p.width / 2), cb + (y + 1) * (p.width / 2));
                ours.insert(ours.end(), cr + y * (p.width / 2), cr + (y + 1) * (p.width / 2));
                const uint8_t* row = img + (lumaRows + y) * w;
                theirs.insert(theirs.end(), row, row + p.width / 2);
                theirs.insert(theirs.end(), row + w / 2, row + w / 2 + p.width / 2);
            }
            PictureDifference d = ComparePictures(ours.data(), theirs.data(), ours.size());
            EXPECT_GE(d.psnr, 48.0) << "picture " << index - 1;
            pos += size_t(w) * h;
            compared++;
        }
        EXPECT_GE(compared + 2, pictures.size());
    }
}

// Records error boxes and information lines.
class RecordingHost : public HostServices {
public:
    std::vector<std::string> boxes, infos;
    int MessageBox(HostWindow, const char* text, const char*, unsigned) override
    {
        boxes.push_back(text);
        return IDOK;
    }
    void LogInfo(const char* text) override { infos.push_back(text); }
};

class VideoFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostReset();
        HostInstall(&host);
    }
    void TearDown() override
    {
        HostInstall(nullptr);
        HostReset();
    }
    RecordingHost host;
};

// Minimal bit writer for hand-made streams.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int bits = 0;
    void Put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (bits % 8));
            bits++;
        }
    }
    void Put(const char* code)
    {
        for (; *code; code++)
            Put(*code == '1', 1);
    }
    void Align()
    {
        while (bits % 8)
            Put(0, 1);
    }
    void StartCode(uint8_t code)
    {
        Align();
        Put(0x000001, 24);
        Put(code, 8);
    }
};

// A sequence header with its extension: size, frame rate code, chroma format.
void PutSequence(BitWriter& w, int width, int height, int frameRateCode, int chromaFormat, bool progressive)
{
    w.StartCode(0xB3);
    w.Put(width & 0xFFF, 12);
    w.Put(height & 0xFFF, 12);
    w.Put(1, 4);  // aspect_ratio_information
    w.Put(frameRateCode, 4);
    w.Put(0x3FFFF, 18);  // bit_rate_value
    w.Put(1, 1);         // marker
    w.Put(112, 10);      // vbv_buffer_size_value
    w.Put(0, 1);         // constrained_parameters_flag
    w.Put(0, 1);         // load_intra_quantiser_matrix
    w.Put(0, 1);         // load_non_intra_quantiser_matrix
    w.StartCode(0xB5);
    w.Put(1, 4);     // sequence extension
    w.Put(0x48, 8);  // main profile, main level
    w.Put(progressive, 1);
    w.Put(chromaFormat, 2);
    w.Put(width >> 12, 2);
    w.Put(height >> 12, 2);
    w.Put(0, 12);  // bit_rate_extension
    w.Put(1, 1);   // marker
    w.Put(0, 8);   // vbv_buffer_size_extension
    w.Put(0, 1);   // low_delay
    w.Put(0, 2);
    w.Put(0, 5);
}

// A group of pictures header (time code 0, open, no broken link).
void PutGroup(BitWriter& w)
{
    w.StartCode(0xB8);
    w.Put(0, 13);  // drop_frame_flag, hours, minutes
    w.Put(1, 1);   // marker_bit
    w.Put(0, 12);  // seconds, pictures
    w.Put(0, 2);   // closed_gop, broken_link
}

// A picture header with its coding extension: I (1) or P (2), f_code 1 for
// forward vectors.
void PutPictureHeader(BitWriter& w, int type, int pictureStructure, int framePredFrameDct, int temporalReference = 0)
{
    w.StartCode(0x00);
    w.Put(uint32_t(temporalReference), 10);  // temporal_reference
    w.Put(type, 3);
    w.Put(0xFFFF, 16);  // vbv_delay
    if (type >= 2)
        w.Put(0xF, 4);  // full_pel_forward_vector 0, forward_f_code 7
    if (type == 3)
        w.Put(0xF, 4);  // full_pel_backward_vector 0, backward_f_code 7
    w.Put(0, 1);        // extra_bit_picture
    w.StartCode(0xB5);
    w.Put(8, 4);                             // picture coding extension
    w.Put(type == 2 ? 0x11FF : 0xFFFF, 16);  // f_codes
    w.Put(0, 2);                             // intra_dc_precision
    w.Put(pictureStructure, 2);
    w.Put(1, 1);  // top_field_first
    w.Put(framePredFrameDct, 1);
    w.Put(0, 1);  // concealment_motion_vectors
    w.Put(0, 1);  // q_scale_type
    w.Put(0, 1);  // intra_vlc_format
    w.Put(0, 1);  // alternate_scan
    w.Put(0, 1);  // repeat_first_field
    w.Put(0, 1);  // chroma_420_type
    w.Put(0, 1);  // progressive_frame
    w.Put(0, 1);  // composite_display_flag
}
void PutIntraPictureHeader(BitWriter& w, int pictureStructure)
{
    PutPictureHeader(w, 1, pictureStructure, pictureStructure == 3);
}

// Slices of P macroblocks without coefficients, all with zero vectors and the
// same motion: "field" with a field select, or "dual prime".
void PutPredictedSlices(BitWriter& w, int mbWidth, int mbRows, const char* motion, int fieldSelect)
{
    for (int row = 0; row < mbRows; row++) {
        w.StartCode(uint8_t(row + 1));
        w.Put(8, 5);  // quantiser_scale_code
        w.Put(0, 1);  // intra_slice_flag
        for (int mb = 0; mb < mbWidth; mb++) {
            w.Put("1");    // macroblock_address_increment 1
            w.Put("001");  // macroblock_type: forward motion, not coded
            if (!std::strcmp(motion, "field")) {
                w.Put("01");  // field prediction
                w.Put(uint32_t(fieldSelect), 1);
                w.Put("1");  // motion_code 0 (horizontal)
                w.Put("1");  // motion_code 0 (vertical)
            } else {
                w.Put("11");  // dual prime
                w.Put("1");   // motion_code 0, then dmvector 0
                w.Put("0");
                w.Put("1");
                w.Put("0");
            }
        }
    }
}

// Slices of intra macroblocks whose luminance DC is level + 128 everywhere and
// whose chrominance stays 128: the first macroblock of each slice carries the
// DC difference, the others a zero difference. `type` is the picture's coding
// type, which picks the code of the intra macroblock type.
void PutFlatIntraSlices(BitWriter& w, int mbWidth, int mbRows, int level, int type = 1)
{
    for (int row = 0; row < mbRows; row++) {
        w.StartCode(uint8_t(row + 1));
        w.Put(8, 5);  // quantiser_scale_code
        w.Put(0, 1);  // intra_slice_flag
        for (int mb = 0; mb < mbWidth; mb++) {
            w.Put("1");                        // macroblock_address_increment 1
            w.Put(type == 1 ? "1" : "00011");  // macroblock_type: intra
            for (int b = 0; b < 4; b++) {
                if (mb == 0 && b == 0 && level != 0) {
                    // dct_dc_size 5 ("1110"), then the 5-bit differential
                    w.Put("1110");
                    w.Put(level > 0 ? uint32_t(level) : uint32_t(level + 31), 5);
                } else {
                    w.Put("100");  // dct_dc_size_luminance 0
                }
                w.Put("10");  // end of block
            }
            for (int b = 0; b < 2; b++) {
                w.Put("00");  // dct_dc_size_chrominance 0
                w.Put("10");
            }
        }
    }
}

// `frames` pairs of flat I field pictures over four macroblock columns and
// two rows of each field (top at +20, bottom at -20), then the end code.
void PutFlatFieldPairs(BitWriter& w, int frames)
{
    for (int frame = 0; frame < frames; frame++) {
        PutIntraPictureHeader(w, 1);
        PutFlatIntraSlices(w, 4, 2, 20);
        PutIntraPictureHeader(w, 2);
        PutFlatIntraSlices(w, 4, 2, -20);
    }
    w.StartCode(0xB7);
}

// A pair of I field pictures: the top field at 128 + 20, the bottom field at
// 128 - 20. The bottom field lands on the odd lines (its offset applied once)
// and the pair counts as one frame.
TEST_F(VideoFaults, FieldPicturePairFillsBothFieldsOnce)
{
    BitWriter w;
    PutSequence(w, 64, 64, 3, 1, false);
    PutFlatFieldPairs(w, 2);
    std::vector<DecodedPicture> pictures = DecodeVideo(w.bytes);
    EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
    ASSERT_EQ(pictures.size(), 2u);
    for (const DecodedPicture& p : pictures)
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                ASSERT_EQ(p.data[y * 64 + x], y % 2 ? 108 : 148) << "line " << y << " column " << x;
}

// A change of picture size hands over the last picture of the old size with
// its own size first; a sequence header after the last picture does not
// change the size of the picture handed over at the end.
TEST_F(VideoFaults, PictureSizeChanges)
{
    BitWriter w;
    PutSequence(w, 64, 64, 3, 1, true);
    PutIntraPictureHeader(w, 3);
    PutFlatIntraSlices(w, 4, 4, 20);
    PutSequence(w, 32, 48, 3, 1, true);
    PutIntraPictureHeader(w, 3);
    PutFlatIntraSlices(w, 2, 3, -20);
    PutSequence(w, 1920, 1088, 3, 1, true);
    w.StartCode(0xB7);
    std::vector<DecodedPicture> pictures = DecodeVideo(w.bytes);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].width, 64);
    EXPECT_EQ(pictures[0].height, 64);
    EXPECT_EQ(pictures[0].displayNumber, 0);
    EXPECT_EQ(pictures[0].data[64 * 64 - 1], 148);
    EXPECT_EQ(pictures[1].width, 32);
    EXPECT_EQ(pictures[1].height, 48);
    EXPECT_EQ(pictures[1].displayNumber, 1);
    EXPECT_EQ(pictures[1].data[32 * 48 - 1], 108);
}

// P field pictures: dual prime takes the opposite parity from the first
// field of the same frame when it decodes the second field, and so does
// field prediction whose field select names the first field; a P frame
// picture with dual prime averages both fields. The reference pair has its
// top field at 148 and its bottom field at 108.
TEST_F(VideoFaults, PredictedFieldPictures)
{
    BitWriter w;
    PutSequence(w, 64, 64, 3, 1, false);
    PutIntraPictureHeader(w, 1);
    PutFlatIntraSlices(w, 4, 2, 20);
    PutIntraPictureHeader(w, 2);
    PutFlatIntraSlices(w, 4, 2, -20);
    // Dual prime: top = (148 + 108 + 1) / 2 = 128; bottom = (108 + new top 128 + 1) / 2 = 118.
    PutPictureHeader(w, 2, 1, 0);
    PutPredictedSlices(w, 4, 2, "dual prime", 0);
    PutPictureHeader(w, 2, 2, 0);
    PutPredictedSlices(w, 4, 2, "dual prime", 0);
    // Field prediction: top from the reference's bottom (118), bottom from this frame's new top (118).
    PutPictureHeader(w, 2, 1, 0);
    PutPredictedSlices(w, 4, 2, "field", 1);
    PutPictureHeader(w, 2, 2, 0);
    PutPredictedSlices(w, 4, 2, "field", 0);
    // Frame picture, dual prime over the flat 118 frame.
    PutPictureHeader(w, 2, 3, 0);
    PutPredictedSlices(w, 4, 4, "dual prime", 0);
    w.StartCode(0xB7);
    std::vector<DecodedPicture> pictures = DecodeVideo(w.bytes);
    EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
    ASSERT_EQ(pictures.size(), 4u);
    const int expected[4][2] = {{148, 108}, {128, 118}, {118, 118}, {118, 118}};
    for (int f = 0; f < 4; f++)
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                ASSERT_EQ(pictures[size_t(f)].data[size_t(y * 64 + x)], expected[f][y % 2])
                    << "frame " << f << " line " << y << " column " << x;
}

// A field picture in a progressive sequence of an odd number of macroblock
// rows (64x48: three rows) covers one whole row per field; its slices never
// write below the picture (ASan checks the buffers).
TEST_F(VideoFaults, FieldPictureInOddRowSequenceStaysInside)
{
    BitWriter w;
    PutSequence(w, 64, 48, 3, 1, true);
    PutFlatFieldPairs(w, 2);
    std::vector<DecodedPicture> pictures = DecodeVideo(w.bytes);
    EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].data[0], 148);
    EXPECT_EQ(pictures[0].data[64], 108);
}

std::vector<size_t> FindStartCodes(const std::vector<uint8_t>& s, uint8_t code);

// One field picture of the hand-made pair streams: the frame it belongs to
// (in display order), its structure (1 top, 2 bottom) and coding type.
struct FieldPicture {
    int frame, structure, type;
};

// Six frames coded as field pairs in the order I0 P3 B1 B2 P5 B4, every field
// of intra macroblocks at a level of its own: the top field of frame k at
// 128 + 16 + 2k, the bottom field at 128 - 16 - 2k. A frame picture in their
// place is flat at the top field's level.
std::vector<FieldPicture> FieldPairStream(int firstStructure = 1)
{
    std::vector<FieldPicture> fields;
    const int order[6][2] = {{0, 1}, {3, 2}, {1, 3}, {2, 3}, {5, 2}, {4, 3}};
    for (const auto& f : order) {
        fields.push_back({f[0], firstStructure, f[1]});
        fields.push_back({f[0], 3 - firstStructure, f[1]});
    }
    return fields;
}

// `firstNumber` >= 0: in a group of pictures, each picture's
// temporal_reference its frame's number plus firstNumber (0 as the standard
// has it); -1: no group header, every temporal_reference 0.
std::vector<uint8_t> WriteFieldStream(const std::vector<FieldPicture>& fields, int firstNumber = -1)
{
    BitWriter w;
    PutSequence(w, 64, 64, 3, 1, false);
    if (firstNumber >= 0)
        PutGroup(w);
    for (const FieldPicture& f : fields) {
        PutPictureHeader(w, f.type, f.structure, f.structure == 3, firstNumber >= 0 ? f.frame + firstNumber : 0);
        const int level = 16 + 2 * f.frame;
        PutFlatIntraSlices(w, 4, f.structure == 3 ? 4 : 2, f.structure == 2 ? -level : level, f.type);
    }
    w.StartCode(0xB7);
    return w.bytes;
}

// Field pictures paired wrongly (a B field after an I or P field, a field of
// the parity of the one before it, a field missing) never leave the decoder
// without a picture to decode into: every stream decodes to its end, the
// field without its partner is dropped and counted as damage, and the other
// pictures are those ffmpeg decodes from the intact stream. `expected` lists
// the frame each picture handed over shows, -1 for a frame made of two fields
// of different frames.
TEST_F(VideoFaults, FieldPairTable)
{
    struct Case {
        const char* name;
        std::vector<FieldPicture> fields;
        std::vector<int> expected;
        int damage;
    };
    auto edit = [](std::vector<FieldPicture> f, size_t index, int structure, int type) {
        f[index].structure = structure;
        f[index].type = type;
        return f;
    };
    auto without = [](std::vector<FieldPicture> f, size_t index) {
        f.erase(f.begin() + long(index));
        return f;
    };
    const std::vector<FieldPicture> good = FieldPairStream();
    const Case cases[] = {
        {"intact, top field first", good, {0, 1, 2, 3, 4, 5}, 0},
        {"intact, bottom field first", FieldPairStream(2), {0, 1, 2, 3, 4, 5}, 0},
        {"I field then P field", edit(good, 1, 2, 2), {0, 1, 2, 3, 4, 5}, 0},
        {"B field after an I field", edit(good, 1, 2, 3), {1, 2, 3, 4, 5}, 2},
        {"B field after a P field", edit(good, 3, 2, 3), {-1, -1, 0, 4, 5}, 2},
        {"I field after a B field", edit(good, 5, 2, 1), {0, 2, 3, 4, 5}, 2},
        {"two top fields", edit(good, 1, 1, 1), {1, 2, 3, 4, 5}, 2},
        {"two bottom B fields", edit(good, 4, 2, 3), {0, -1, 3, 4, 5}, 2},
        {"second field missing", without(good, 5), {0, 2, 3, 4, 5}, 1},
        {"first field missing", without(good, 4), {0, -1, 3, 4, 5}, 1},
        {"first reference field missing", without(good, 2), {1, 2, 0, 4, 5}, 1},
        {"last field missing", without(good, 11), {0, 1, 2, 3, 5}, 1},
        {"frame picture after a lone field", without(edit(without(good, 1), 1, 3, 2), 2), {1, 2, -1, 4, 5}, 1},
    };

    // ffmpeg's pictures of the intact stream.
    const std::string dir = ::testing::TempDir();
    const std::string m2v = dir + "/field_pairs.m2v", yuv = dir + "/field_pairs.yuv";
    const std::vector<uint8_t> intact = WriteFieldStream(good);
    {
        std::ofstream(m2v, std::ios::binary).write(reinterpret_cast<const char*>(intact.data()), long(intact.size()));
    }
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -i " + m2v + " -f rawvideo -pix_fmt yuv420p " + yuv).c_str()),
              0);
    std::ifstream in(yuv, std::ios::binary);
    const std::vector<uint8_t> oracle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t frameSize = 64 * 64 * 3 / 2;
    ASSERT_EQ(oracle.size(), 6 * frameSize);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DvdInputClearDamage();
        const std::vector<DecodedPicture> pictures = DecodeVideo(WriteFieldStream(c.fields));
        EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
        EXPECT_EQ(EngineInputDamage().VideoDamage, c.damage);
        ASSERT_EQ(pictures.size(), c.expected.size());
        for (size_t i = 0; i < pictures.size(); i++) {
            if (c.expected[i] < 0)
                continue;
            const uint8_t* theirs = oracle.data() + size_t(c.expected[i]) * frameSize;
            EXPECT_GE(ComparePictures(pictures[i].data.data(), theirs, frameSize).psnr, 40.0) << "picture " << i;
        }
    }
}

// A group of pictures whose temporal references lack a number below the
// largest, or whose last picture shown is a B picture (the reference after it
// gone), lost that many pictures: counted, with both fields of a frame as one
// picture. A lone field is damage of its own, no lost picture; pictures
// outside a group, or a group that does not number from 0, are not judged.
TEST_F(VideoFaults, PicturesMissingFromTheirGroupAreCounted)
{
    auto without = [](std::vector<FieldPicture> f, std::initializer_list<size_t> indexes) {
        for (auto i = std::rbegin(indexes); i != std::rend(indexes); ++i)
            f.erase(f.begin() + long(*i));
        return f;
    };
    // Coded order I0 P3 B1 B2 P5 B4, two fields each.
    const std::vector<FieldPicture> good = FieldPairStream();
    const struct {
        const char* name;
        std::vector<FieldPicture> fields;
        int firstNumber;
        int missing, loneFields;
    } cases[] = {
        {"intact", good, 0, 0, 0},
        {"P3 lost", without(good, {2, 3}), 0, 1, 0},
        {"B1 lost", without(good, {4, 5}), 0, 1, 0},
        {"P5 lost: B4 shown last", without(good, {8, 9}), 0, 1, 0},
        {"P3 and B4 lost", without(good, {2, 3, 10, 11}), 0, 2, 0},
        {"one field of B1 lost", without(good, {5}), 0, 0, 1},
        {"P3 lost, no group header", without(good, {2, 3}), -1, 0, 0},
        {"P3 lost, numbered from 6", without(good, {2, 3}), 6, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DvdInputClearDamage();
        const size_t frames = DecodeVideo(WriteFieldStream(c.fields, c.firstNumber)).size();
        EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
        EXPECT_EQ(EngineInputDamage().MissingPictures, c.missing);
        EXPECT_EQ(EngineInputDamage().VideoDamage, c.loneFields);
        EXPECT_EQ(frames, (c.fields.size() - size_t(c.loneFields)) / 2);
    }
}

// Rows that no slice decoded show the picture before at their place, and are
// counted with the picture that holds them: a slice start code damaged into
// a reserved code (which ends the picture's data there), and slices whose
// bits were misread: an MPEG-2 slice that runs past the row it starts in, or
// bits other than the zeros before a start code after the picture's last
// macroblock. The intact stream counts none.
TEST_F(VideoFaults, RowsWithoutSlicesAreFilledFromThePictureBefore)
{
    // One slice of flat intra macroblocks in `row`, `macroblocks` long.
    const auto putRow = [](BitWriter& w, int row, int macroblocks, int level) {
        w.Align();
        const size_t at = w.bytes.size();
        PutFlatIntraSlices(w, macroblocks, 1, level);
        w.bytes[at + 3] = uint8_t(row + 1);
    };
    enum Damage { kNone, kLastSliceCode, kSlicePastItsRow, kBitsAfterTheLast };
    const struct {
        const char* name;
        Damage damage;
        int filledRow;  // the row of the second picture shown from the first; -1 none
    } cases[] = {
        {"intact", kNone, -1},
        {"last slice's start code damaged", kLastSliceCode, 3},
        {"first slice past its row", kSlicePastItsRow, 0},
        {"bits after the last macroblock", kBitsAfterTheLast, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two flat I frame pictures of four macroblock rows: luminance 148, then 108.
        BitWriter w;
        PutSequence(w, 64, 64, 3, 1, true);
        PutGroup(w);
        PutPictureHeader(w, 1, 3, 1, 0);
        PutFlatIntraSlices(w, 4, 4, 20);
        PutPictureHeader(w, 1, 3, 1, 1);
        for (int row = 0; row < 4; row++)
            putRow(w, row, c.damage == kSlicePastItsRow && row == 0 ? 5 : 4, -20);
        if (c.damage == kBitsAfterTheLast)
            w.Put(0xFF, 8);
        w.StartCode(0xB7);
        std::vector<uint8_t> stream = w.bytes;
        if (c.damage == kLastSliceCode)
            stream[FindStartCodes(stream, 4).back() + 3] = 0xB0;
        DvdInputClearDamage();
        const std::vector<DecodedPicture> pictures = DecodeVideo(stream);
        ASSERT_EQ(pictures.size(), 2u);
        EXPECT_EQ(EngineInputDamage().ConcealedRows, c.filledRow >= 0 ? 1 : 0);
        EXPECT_EQ(EngineInputDamage().ConcealedPictures, c.filledRow >= 0 ? 1 : 0);
        EXPECT_EQ(EngineInputDamage().MissingPictures, 0);
        const std::vector<uint8_t>& second = pictures[1].data;
        for (int line = 0; line < 64; line++) {
            const bool filled = line / 16 == c.filledRow;
            EXPECT_EQ(second[size_t(line) * 64], filled ? 148 : 108) << "line " << line;
            EXPECT_EQ(second[size_t(line) * 64 + 63], filled ? 148 : 108) << "line " << line;
        }
    }
}

// A stream of frame pictures whose every picture is marked as one field (the
// same parity throughout): no field finds its partner, and the stream still
// decodes to its end with the damage counted, under every transform.
TEST_F(VideoFaults, FramePicturesMarkedAsFieldsDecodeToTheEnd)
{
    std::vector<uint8_t> stream = ReadVideoFixture("video_m2_prog.m2v");
    ASSERT_FALSE(stream.empty());
    for (int structure : {1, 2}) {
        std::vector<uint8_t> marked = stream;
        for (size_t i : FindStartCodes(marked, 0xB5))
            if (i + 6 < marked.size() && marked[i + 4] >> 4 == 8)
                marked[i + 6] = uint8_t((marked[i + 6] & 0xFC) | structure);
        for (int idct = 1; idct <= 4; idct++) {
            SCOPED_TRACE("structure " + std::to_string(structure) + " idct " + std::to_string(idct));
            DvdInputClearDamage();
            DecodeVideo(marked, idct);
            EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
            EXPECT_GT(EngineInputDamage().VideoDamage, 0);
        }
    }
}

// Sequence headers that the decoder cannot show end decoding with a message
// before anything is sized from them.
TEST_F(VideoFaults, InvalidSequenceHeadersStopWithMessage)
{
    struct Case {
        int width, height, frameRateCode, chroma;
        const char* message;
    } cases[] = {
        {64, 64, 0, 1, "frame rate code 0"},
        {64, 64, 9, 1, "frame rate code 9"},
        {0, 64, 3, 1, "picture size 0x64"},
        {64, 0, 3, 1, "picture size 64x0"},
        {8192, 64, 3, 1, "picture size 8192x64"},
        {64, 64, 3, 2, "4:2:2"},
        {64, 64, 3, 3, "4:4:4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        host.boxes.clear();
        HostClearLastError();
        BitWriter w;
        PutSequence(w, c.width, c.height, c.frameRateCode, c.chroma, true);
        PutIntraPictureHeader(w, 3);
        PutFlatIntraSlices(w, 4, 4, 0);
        w.StartCode(0xB7);
        std::vector<DecodedPicture> pictures = DecodeVideo(w.bytes);
        EXPECT_TRUE(pictures.empty());
        EXPECT_EQ(Engine().EngineStatus, kStatusDecodeError);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_NE(host.boxes[0].find(c.message), std::string::npos) << host.boxes[0];
    }
}

// The hand-made frame stream itself decodes: one flat picture.
TEST_F(VideoFaults, HandMadeFramePictureDecodes)
{
    BitWriter w;
    PutSequence(w, 64, 64, 3, 1, true);
    PutIntraPictureHeader(w, 3);
    PutFlatIntraSlices(w, 4, 4, -20);
    w.StartCode(0xB7);
    std::vector<DecodedPicture> pictures = DecodeVideo(w.bytes);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].data[0], 108);
    EXPECT_EQ(pictures[0].data[64 * 64 - 1], 108);
    EXPECT_EQ(pictures[0].data[64 * 64], 128);
    EXPECT_TRUE(host.boxes.empty());
}

// Offsets of the 0x000001xx start codes with the given code byte.
std::vector<size_t> FindStartCodes(const std::vector<uint8_t>& s, uint8_t code)
{
    std::vector<size_t> found;
    for (size_t i = 0; i + 3 < s.size(); i++)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code)
            found.push_back(i);
    return found;
}

// A damaged last slice (its tail cut off) is followed by the next picture
// header, which must not be swallowed: every picture is still handed over.
TEST_F(VideoFaults, HeaderAfterDamagedLastSliceIsKept)
{
    std::vector<uint8_t> stream = ReadVideoFixture("video_m2_intra.m2v");
    ASSERT_FALSE(stream.empty());
    std::vector<size_t> pictures = FindStartCodes(stream, 0x00);
    ASSERT_GE(pictures.size(), 3u);
    // Cut 40 bytes off the last slice of each of the first two pictures.
    for (int k = 2; k >= 1; k--)
        stream.erase(stream.begin() + long(pictures[size_t(k)]) - 40, stream.begin() + long(pictures[size_t(k)]));
    std::vector<DecodedPicture> decoded = DecodeVideo(stream);
    EXPECT_EQ(decoded.size(), pictures.size());
    EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
}

// Truncated streams end at the end of the input (101) without reading past
// it, and after the end no further picture appears from old bytes.
TEST_F(VideoFaults, TruncatedStreamsEndCleanly)
{
    std::vector<uint8_t> stream = ReadVideoFixture("video_m2_prog.m2v");
    ASSERT_FALSE(stream.empty());
    size_t full = DecodeVideo(stream).size();
    for (size_t cut : {size_t(3), size_t(20), size_t(150), stream.size() / 3, stream.size() / 2, stream.size() - 7}) {
        SCOPED_TRACE(cut);
        // A copy of exactly cut bytes, so that ASan sees any read past it.
        std::vector<uint8_t> part(stream.begin(), stream.begin() + long(cut));
        std::vector<DecodedPicture> pictures = DecodeVideo(part);
        EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
        EXPECT_LE(pictures.size(), full);
        EXPECT_EQ(DecFindPictureHeader(), 0);
        EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
    }
    // Without its sequence end code the stream still gives every picture,
    // the last one included.
    std::vector<uint8_t> open(stream.begin(), stream.end() - 4);
    EXPECT_EQ(DecodeVideo(open).size(), full);
}

// Corrupted bytes anywhere lose slices or pictures but never stop with a
// fault other than the end of the input or a decode error.
TEST_F(VideoFaults, CorruptedStreamsEndCleanly)
{
    std::vector<uint8_t> stream = ReadVideoFixture("video_m2_ilace.m2v");
    ASSERT_FALSE(stream.empty());
    std::mt19937 random(1180);
    for (int round = 0; round < 12; round++) {
        std::vector<uint8_t> damaged = stream;
        for (int i = 0; i < 40; i++)
            damaged[random() % damaged.size()] = uint8_t(random());
        DecodeVideo(damaged, 1 + round % 4);
        int32_t status = Engine().EngineStatus;
        EXPECT_TRUE(status == kStatusEndOfInput || status == kStatusDecodeError) << status;
    }
}

// No sequence, no picture: 1000 start codes without a picture header give 100
// and "No picture header found"; at the end of the input nothing is logged.
TEST_F(VideoFaults, NoPictureHeader)
{
    BitWriter w;
    for (int i = 0; i < 1001; i++)
        w.StartCode(0xB2);
    w.Put(0, 32);
    DecodeVideo(w.bytes);
    EXPECT_EQ(Engine().EngineStatus, kStatusDecodeError);
    ASSERT_EQ(host.infos.size(), 1u);
    EXPECT_EQ(host.infos[0], "No picture header found");

    host.infos.clear();
    BitWriter shortStream;
    for (int i = 0; i < 5; i++)
        shortStream.StartCode(0xB2);
    DecodeVideo(shortStream.bytes);
    EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
    EXPECT_TRUE(host.infos.empty());
}

// A soft fault never hides the end of the input.
TEST_F(VideoFaults, SoftFaultKeepsStopCode)
{
    Engine().EngineStatus = kStatusEndOfInput;
    EngineSetStatus(kFaultSliceSyntax);
    EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
}

// Unknown transform choices fall back to choice 1, also when engine control
// leaves one in the shared field: the pictures are decoded all the same.
TEST(VideoRoutines, UnknownIdctChoiceFallsBackToOne)
{
    VideoReset();
    for (int choice : {0, 5, -1, 99})
        EXPECT_EQ(VideoSelectRoutines(choice), 1);
    for (int choice = 1; choice <= 4; choice++)
        EXPECT_EQ(VideoSelectRoutines(choice), choice);

    std::vector<uint8_t> stream = ReadVideoFixture("video_m2_dc10.m2v");
    std::vector<uint8_t> oracle = ReadVideoFixture("video_m2_dc10.yuv");
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(oracle.empty());
    std::vector<DecodedPicture> pictures;
    VideoReset();
    VideoSetPictureSink(CollectPicture, &pictures);
    Engine().EngineStatus = 0;
    Engine().IdctChoice = 7;
    BitsOpenMemory(stream.data(), stream.size());
    while (DecFindPictureHeader())
        DecDecodePicture();
    VideoSetPictureSink(nullptr, nullptr);
    EXPECT_EQ(Engine().IdctChoice, 1);
    ASSERT_FALSE(pictures.empty());
    const size_t frameSize = pictures[0].data.size();
    ASSERT_EQ(pictures.size(), oracle.size() / frameSize);
    for (size_t i = 0; i < pictures.size(); i++)
        EXPECT_GE(ComparePictures(pictures[i].data.data(), oracle.data() + i * frameSize, frameSize).psnr, 48.0);
}

// In audio-only mode no slice is decoded and no picture handed over, while
// the frame counter still advances.
TEST(VideoRoutines, AudioOnlyModeCountsPictures)
{
    std::vector<uint8_t> stream = ReadVideoFixture("video_m2_prog.m2v");
    ASSERT_FALSE(stream.empty());
    Engine().StreamMode = EngineStreamMode::kAudioOnly;
    std::vector<DecodedPicture> pictures = DecodeVideo(stream);
    Engine().StreamMode = EngineStreamMode::kNone;
    EXPECT_TRUE(pictures.empty());
    EXPECT_EQ(VideoState().decodedFrames, 30);
    EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
}

}  // namespace
