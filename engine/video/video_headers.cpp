// Start codes, the sequence, group, picture and extension headers, picture
// buffers and the hand-over of finished frames in display order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/status.h"
#include "engine/input/dvd_input.h"
#include "engine/video/video_dsp.h"
#include "engine/video/video_internal.h"
#include "engine/video/video_vlc.h"

const uint8_t kZigZagScan[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
const uint8_t kAlternateScan[64] = {0,  8,  16, 24, 1, 9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                    41, 33, 26, 18, 3, 11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                    51, 59, 20, 28, 5, 13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                    53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};
const uint8_t kDefaultIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                         19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                         22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                         26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

static const float kFrameRates[16] = {
    0, 24000.0f / 1001, 24, 25, 30000.0f / 1001, 30, 50, 60000.0f / 1001, 60, -1, -1, -1, -1, -1, -1, -1};

constexpr uint32_t kPictureStartCode = 0x100, kFirstSliceStartCode = 0x101, kLastSliceStartCode = 0x1AF,
                   kUserDataStartCode = 0x1B2, kSequenceHeaderCode = 0x1B3, kExtensionStartCode = 0x1B5,
                   kGroupStartCode = 0x1B8;

VideoDecoderState& VideoState()
{
    static VideoDecoderState state;
    return state;
}

// Points the set at a block of its own (the one it has when nobody else
// holds it): a block the frame store still holds, or one handed over with a
// B picture, is left to its holders.
static bool TakeWritableBlock(VideoPictureSet& set)
{
    const VideoDecoderState& v = VideoState();
    if (set.block && !PictureBlockShared(set.block))
        return true;
    PictureBlockRelease(set.block);
    set = VideoPictureSet{};
    PictureBlock* block =
        PictureBlockAcquire(size_t(v.coded_width) * v.coded_height, size_t(v.chroma_width) * v.chroma_height);
    if (!block) {
        HostShowError("Not enough memory for the video pictures");
        EngineSetStatus(kStatusDecodeError);
        return false;
    }
    set.block = block;
    for (int i = 0; i < 3; i++)
        set.planes[i] = block->planes[i];
    return true;
}

static void ReleaseBlock(VideoPictureSet& set)
{
    PictureBlockRelease(set.block);
    set = VideoPictureSet{};
}

void VideoFreePictures()
{
    VideoDecoderState& v = VideoState();
    for (VideoPictureSet& set : v.sets)
        ReleaseBlock(set);
    v.allocatedWidth = v.allocatedHeight = v.allocatedInterlaced = 0;
    v.forward = v.backward = v.auxiliary = nullptr;
    std::fill(std::begin(v.current), std::end(v.current), nullptr);
}

void VideoReset()
{
    VideoFreePictures();
    VideoDecoderState& v = VideoState();
    VideoPictureSink sink = v.sink;
    void* user = v.sinkUser;
    v = VideoDecoderState{};
    v.sink = sink;
    v.sinkUser = user;
    DecBuildCoefficientTable();
    DecInitFastIdct();
    DecInitReferenceIdct();
    VideoSelectRoutines(VideoActiveRoutines().idctChoice);
}

void VideoRestart()
{
    VideoDecoderState& v = VideoState();
    v.groupOpen = 0;  // the group being read was left part way
    v.slicesEnded = 0;
    v.secondField = 0;
    v.decodedFrames = 0;
    v.lastReferenceShown = 1;
    v.afterFault = 0;
    v.shortPrefix = 0;
}

void VideoSetPictureSink(VideoPictureSink sink, void* user)
{
    VideoState().sink = sink;
    VideoState().sinkUser = user;
}

bool VideoAllocatePictures()
{
    VideoDecoderState& v = VideoState();
    if (!v.sequenceValid) {
        EngineSetStatus(kStatusDecodeError);
        return false;
    }
    if (!v.mpeg2) {
        // MPEG-1 sends no picture coding extension: progressive frame pictures.
        v.progressive_sequence = 1;
        v.progressive_frame = 1;
        v.picture_structure = kFramePicture;
        v.frame_pred_frame_dct = 1;
        v.chroma_format = 1;
    }
    int interlaced = v.mpeg2 && !v.progressive_sequence;
    int mbWidth = (v.horizontal_size + 15) / 16;
    int mbHeight = interlaced ? 2 * ((v.vertical_size + 31) / 32) : (v.vertical_size + 15) / 16;
    if (v.allocatedWidth && (v.allocatedWidth != 16 * mbWidth || v.allocatedHeight != 16 * mbHeight)) {
        // New picture size: the last reference picture of the old size is
        // handed over before its buffers go.
        DecFlushLastPicture();
    }
    v.mb_width = mbWidth;
    v.mb_height = mbHeight;
    v.coded_width = 16 * v.mb_width;
    v.coded_height = 16 * v.mb_height;
    v.chroma_width = v.coded_width / 2;
    v.chroma_height = v.coded_height / 2;
    v.block_count = 6;
    // The size handed over with each picture is that of the picture being
    // decoded, never that of a later sequence header.
    v.pictureWidth = v.horizontal_size;
    v.pictureHeight = v.vertical_size;
    if (v.allocatedWidth == v.coded_width && v.allocatedHeight == v.coded_height)
        return true;

    VideoFreePictures();
    for (VideoPictureSet& set : v.sets) {
        if (!TakeWritableBlock(set)) {
            VideoFreePictures();
            return false;
        }
        // Predictions from a picture never decoded (a stream that starts
        // with a P or B picture) show black, whatever the block held before.
        const PictureBlock& b = *set.block;
        std::memset(b.planes[0], 16, b.lumaBytes);
        std::memset(b.planes[1], 128, b.chromaBytes);
        std::memset(b.planes[2], 128, b.chromaBytes);
    }
    v.forward = &v.sets[0];
    v.backward = &v.sets[1];
    v.auxiliary = &v.sets[2];
    v.allocatedWidth = v.coded_width;
    v.allocatedHeight = v.coded_height;
    v.allocatedInterlaced = interlaced;
    return true;
}

void DecNextStartCode()
{
    VideoDecoderState& v = VideoState();
    VideoBitReader& r = VideoBits();
    if (v.shortPrefix)
        return;
    int n = BitsToByteBoundary(r);
    bool zeros = n == 0 || (r.window >> (32 - n)) == 0;
    if (n)
        BitsSkip(r, n);
    // A slice that ends in a fault may have read into the zero bytes of the
    // next start code. Found just after such a fault, "00 01 xx" on a byte
    // boundary behind zero bits is that start code with its first byte gone.
    if (v.afterFault) {
        v.afterFault = 0;
        if (zeros && (r.window >> 16) == 1) {
            v.shortPrefix = 1;
            return;
        }
    }
    while ((r.window >> 8) != 1 && Engine().EngineStatus < kStatusSoftLimit)
        BitsSkip(r, 8);
}

uint32_t DecStartCodeValue()
{
    const VideoBitReader& r = VideoBits();
    return VideoState().shortPrefix ? 0x100 | ((r.window >> 8) & 0xFF) : r.window;
}

void DecConsumeStartCode()
{
    VideoDecoderState& v = VideoState();
    VideoBitReader& r = VideoBits();
    if (v.shortPrefix) {
        v.shortPrefix = 0;
        BitsSkip(r, 24);
    } else {
        BitsReload(r);
    }
}

// 64 values of 8 bits in zig-zag order into a raster-order matrix. False
// when one of them is 0, which no quantiser matrix may hold (the header is
// damaged, or its load flag was set by damage and other bytes were read).
static bool ReadMatrix(uint8_t* matrix)
{
    VideoBitReader& r = VideoBits();
    bool valid = true;
    for (int i = 0; i < 64; i++) {
        matrix[kZigZagScan[i]] = uint8_t(BitsRead(r, 8));
        valid = valid && matrix[kZigZagScan[i]] != 0;
    }
    return valid;
}

static void DecReadSequenceExtension()
{
    VideoDecoderState& v = VideoState();
    VideoBitReader& r = VideoBits();
    v.mpeg2 = 1;
    BitsSkip(r, 8);  // profile_and_level_indication
    v.progressive_sequence = int32_t(BitsRead(r, 1));
    v.chroma_format = int32_t(BitsRead(r, 2));
    int horizontal_size_extension = int(BitsRead(r, 2));
    int vertical_size_extension = int(BitsRead(r, 2));
    BitsSkip(r, 12);  // bit_rate_extension
    BitsSkip(r, 1);   // marker_bit
    BitsSkip(r, 8);   // vbv_buffer_size_extension
    BitsSkip(r, 1);   // low_delay
    v.frame_rate_extension_n = int32_t(BitsRead(r, 2));
    v.frame_rate_extension_d = int32_t(BitsRead(r, 5));
    v.frame_rate =
        kFrameRates[v.frame_rate_code] * float(v.frame_rate_extension_n + 1) / float(v.frame_rate_extension_d + 1);
    v.horizontal_size = (v.horizontal_size & 0xFFF) | (horizontal_size_extension << 12);
    v.vertical_size = (v.vertical_size & 0xFFF) | (vertical_size_extension << 12);
}

static void DecReadSequenceDisplayExtension()
{
    VideoBitReader& r = VideoBits();
    BitsSkip(r, 3);        // video_format
    if (BitsRead(r, 1)) {  // colour_description
        BitsSkip(r, 8);    // colour_primaries
        BitsSkip(r, 8);    // transfer_characteristics
        BitsSkip(r, 8);    // matrix_coefficients
    }
    BitsSkip(r, 14);  // display_horizontal_size
    BitsSkip(r, 1);   // marker_bit
    BitsSkip(r, 14);  // display_vertical_size
}

static void DecReadQuantMatrixExtension()
{
    VideoDecoderState& v = VideoState();
    VideoBitReader& r = VideoBits();
    if (BitsRead(r, 1)) {  // load_intra_quantiser_matrix
        ReadMatrix(v.intra_quantiser_matrix);
        std::memcpy(v.chroma_intra_quantiser_matrix, v.intra_quantiser_matrix, 64);
    }
    if (BitsRead(r, 1)) {  // load_non_intra_quantiser_matrix
        ReadMatrix(v.non_intra_quantiser_matrix);
        std::memcpy(v.chroma_non_intra_quantiser_matrix, v.non_intra_quantiser_matrix, 64);
    }
    if (BitsRead(r, 1))
        ReadMatrix(v.chroma_intra_quantiser_matrix);  // load_chroma_intra_quantiser_matrix
    if (BitsRead(r, 1))
        ReadMatrix(v.chroma_non_intra_quantiser_matrix);  // load_chroma_non_intra_quantiser_matrix
}

static void DecReadCopyrightExtension()
{
    VideoBitReader& r = VideoBits();
    BitsSkip(r, 1);   // copyright_flag
    BitsSkip(r, 8);   // copyright_identifier
    BitsSkip(r, 1);   // original_or_copy
    BitsSkip(r, 7);   // reserved
    BitsSkip(r, 1);   // marker_bit
    BitsSkip(r, 20);  // copyright_number_1
    BitsSkip(r, 1);   // marker_bit
    BitsSkip(r, 22);  // copyright_number_2
    BitsSkip(r, 1);   // marker_bit
    BitsSkip(r, 22);  // copyright_number_3
}

static void DecReadPictureDisplayExtension()
{
    VideoDecoderState& v = VideoState();
    VideoBitReader& r = VideoBits();
    int offsets;
    if (v.progressive_sequence)
        offsets = v.repeat_first_field ? (v.top_field_first ? 3 : 2) : 1;
    else if (v.picture_structure != kFramePicture)
        offsets = 1;
    else
        offsets = v.repeat_first_field ? 3 : 2;
    for (int i = 0; i < offsets; i++) {
        BitsSkip(r, 16);  // frame_centre_horizontal_offset
        BitsSkip(r, 1);   // marker_bit
        BitsSkip(r, 16);  // frame_centre_vertical_offset
        BitsSkip(r, 1);   // marker_bit
    }
}

static void DecReadPictureCodingExtension()
{
    VideoDecoderState& v = VideoState();
    VideoBitReader& r = VideoBits();
    v.f_code[0][0] = int32_t(BitsRead(r, 4));  // forward horizontal
    v.f_code[0][1] = int32_t(BitsRead(r, 4));  // forward vertical
    v.f_code[1][0] = int32_t(BitsRead(r, 4));  // backward horizontal
    v.f_code[1][1] = int32_t(BitsRead(r, 4));  // backward vertical
    v.intra_dc_precision = int32_t(BitsRead(r, 2));
    v.picture_structure = int32_t(BitsRead(r, 2));
    v.top_field_first = int32_t(BitsRead(r, 1));
    v.frame_pred_frame_dct = int32_t(BitsRead(r, 1));
    v.concealment_motion_vectors = int32_t(BitsRead(r, 1));
    v.q_scale_type = int32_t(BitsRead(r, 1));
    v.intra_vlc_format = int32_t(BitsRead(r, 1));
    v.alternate_scan = int32_t(BitsRead(r, 1));
    v.repeat_first_field = int32_t(BitsRead(r, 1));
    BitsSkip(r, 1);  // chroma_420_type
    v.progressive_frame = int32_t(BitsRead(r, 1));
    if (BitsRead(r, 1)) {  // composite_display_flag
        BitsSkip(r, 1);    // v_axis
        BitsSkip(r, 3);    // field_sequence
        BitsSkip(r, 1);    // sub_carrier
        BitsSkip(r, 7);    // burst_amplitude
        BitsSkip(r, 8);    // sub_carrier_phase
    }
}

// Reads extension and user data blocks until another start code follows.
static void DecReadExtensions()
{
    VideoBitReader& r = VideoBits();
    for (;;) {
        DecNextStartCode();
        if (Engine().EngineStatus >= kStatusSoftLimit)
            return;
        uint32_t code = DecStartCodeValue();
        if (code != kExtensionStartCode && code != kUserDataStartCode)
            return;
        DecConsumeStartCode();
        if (code == kUserDataStartCode)
            continue;
        switch (BitsRead(r, 4)) {  // extension_start_code_identifier
        case 1:
            DecReadSequenceExtension();
            break;
        case 2:
            DecReadSequenceDisplayExtension();
            break;
        case 3:
            DecReadQuantMatrixExtension();
            break;
        case 4:
            DecReadCopyrightExtension();
            break;
        case 7:
            DecReadPictureDisplayExtension();
            break;
        case 8:
            DecReadPictureCodingExtension();
            break;
        default:
            break;  // scalable extensions: passed over
        }
    }
}

static bool SequenceShowable(const VideoDecoderState& v)
{
    return v.frame_rate_code >= 1 && v.frame_rate_code <= 8 && v.horizontal_size > 0 && v.vertical_size > 0 &&
           v.horizontal_size <= kVideoMaxWidth && v.vertical_size <= kVideoMaxHeight &&
           (!v.mpeg2 || v.chroma_format == 1);
}

// Refuses what the decoder cannot show: ends decoding with a message.
static bool CheckSequence()
{
    VideoDecoderState& v = VideoState();
    if (SequenceShowable(v))
        return true;
    char text[160];
    text[0] = 0;
    if (v.frame_rate_code < 1 || v.frame_rate_code > 8)
        std::snprintf(text, sizeof text, "MPEG video: invalid frame rate code %d", v.frame_rate_code);
    else if (v.horizontal_size <= 0 || v.vertical_size <= 0 || v.horizontal_size > kVideoMaxWidth ||
             v.vertical_size > kVideoMaxHeight)
        std::snprintf(text, sizeof text, "MPEG video: unsupported picture size %dx%d", v.horizontal_size,
                      v.vertical_size);
    else if (v.mpeg2 && v.chroma_format != 1)
        std::snprintf(text, sizeof text, "MPEG video: unsupported chroma format %s (only 4:2:0 is decoded)",
                      v.chroma_format == 2   ? "4:2:2"
                      : v.chroma_format == 3 ? "4:4:4"
                                             : "0");
    if (!text[0])
        return true;
    v.sequenceValid = 0;
    HostShowError(text);
    EngineSetStatus(kStatusDecodeError);
    return false;
}

// The values a sequence header sets, kept so that a damaged repeat of the
// header can be replaced by the last good one.
struct SequenceValues {
    int32_t horizontal_size, vertical_size, aspect_ratio_information, frame_rate_code;
    float frame_rate;
    int32_t mpeg2, progressive_sequence, chroma_format, frame_rate_extension_n, frame_rate_extension_d;
    uint8_t matrices[4][64];
};

static SequenceValues SaveSequence(const VideoDecoderState& v)
{
    SequenceValues s{v.horizontal_size,
                     v.vertical_size,
                     v.aspect_ratio_information,
                     v.frame_rate_code,
                     v.frame_rate,
                     v.mpeg2,
                     v.progressive_sequence,
                     v.chroma_format,
                     v.frame_rate_extension_n,
                     v.frame_rate_extension_d,
                     {}};
    std::memcpy(s.matrices[0], v.intra_quantiser_matrix, 64);
    std::memcpy(s.matrices[1], v.non_intra_quantiser_matrix, 64);
    std::memcpy(s.matrices[2], v.chroma_intra_quantiser_matrix, 64);
    std::memcpy(s.matrices[3], v.chroma_non_intra_quantiser_matrix, 64);
    return s;
}

static void RestoreSequence(VideoDecoderState& v, const SequenceValues& s)
{
    v.horizontal_size = s.horizontal_size;
    v.vertical_size = s.vertical_size;
    v.aspect_ratio_information = s.aspect_ratio_information;
    v.frame_rate_code = s.frame_rate_code;
    v.frame_rate = s.frame_rate;
    v.mpeg2 = s.mpeg2;
    v.progressive_sequence = s.progressive_sequence;
    v.chroma_format = s.chroma_format;
    v.frame_rate_extension_n = s.frame_rate_extension_n;
    v.frame_rate_extension_d = s.frame_rate_extension_d;
    std::memcpy(v.intra_quantiser_matrix, s.matrices[0], 64);
    std::memcpy(v.non_intra_quantiser_matrix, s.matrices[1], 64);
    std::memcpy(v.chroma_intra_quantiser_matrix, s.matrices[2], 64);
    std::memcpy(v.chroma_non_intra_quantiser_matrix, s.matrices[3], 64);
}

// The first sequence header must be one the decoder can show, or decoding
// ends with a message. A later one that fails the checks is taken for
// damage (a title repeats its header at every group of pictures): the last
// good values stay in force, the damage is counted and decoding goes on.
void DecReadSequenceHeader()
{
    VideoDecoderState& v = VideoState();
    VideoBitReader& r = VideoBits();
    const bool repeated = v.sequenceValid != 0;
    const SequenceValues good = repeated ? SaveSequence(v) : SequenceValues{};
    v.horizontal_size = int32_t(BitsRead(r, 12));
    v.vertical_size = int32_t(BitsRead(r, 12));
    v.aspect_ratio_information = int32_t(BitsRead(r, 4));
    v.frame_rate_code = int32_t(BitsRead(r, 4));
    BitsSkip(r, 18);  // bit_rate_value
    BitsSkip(r, 1);   // marker_bit
    BitsSkip(r, 10);  // vbv_buffer_size_value
    BitsSkip(r, 1);   // constrained_parameters_flag
    // A loaded matrix that cannot be right is replaced by the default one,
    // and the header counts as damaged.
    bool matricesValid = true;
    const bool loadIntra = BitsRead(r, 1) != 0;  // load_intra_quantiser_matrix
    if (!loadIntra || !ReadMatrix(v.intra_quantiser_matrix)) {
        matricesValid = !loadIntra;
        std::memcpy(v.intra_quantiser_matrix, kDefaultIntraMatrix, 64);
    }
    const bool loadNonIntra = BitsRead(r, 1) != 0;  // load_non_intra_quantiser_matrix
    if (!loadNonIntra || !ReadMatrix(v.non_intra_quantiser_matrix)) {
        matricesValid = matricesValid && !loadNonIntra;
        std::memset(v.non_intra_quantiser_matrix, 16, 64);
    }
    std::memcpy(v.chroma_intra_quantiser_matrix, v.intra_quantiser_matrix, 64);
    std::memcpy(v.chroma_non_intra_quantiser_matrix, v.non_intra_quantiser_matrix, 64);
    DecReadExtensions();
    if (!v.mpeg2)
        v.frame_rate = kFrameRates[v.frame_rate_code];
    if (repeated && (!SequenceShowable(v) || !matricesValid)) {
        RestoreSequence(v, good);
        DvdInputNoteVideoDamage();
        return;
    }
    if (!matricesValid)
        DvdInputNoteVideoDamage();
    v.sequenceValid = CheckSequence() ? 1 : 0;
}

// The group being read ends (a group header follows, or the input ends): the
// numbers it lacks below its largest are pictures that never came, and so is
// the reference picture that B pictures shown last lean on. A group that lacks
// as many numbers as it holds is numbered otherwise than by the standard (an
// encoder that does not start each group at 0): nothing is counted.
static void CloseGroup()
{
    VideoDecoderState& v = VideoState();
    if (!v.groupOpen)
        return;
    v.groupOpen = 0;
    int missing = v.groupLargest + 1 - v.groupPictures;
    if (v.groupLargestType == kPictureCodingB)
        missing++;
    missing -= v.groupLostHeaders;
    if (missing > 0 && missing < v.groupPictures)
        DvdInputNoteMissingPictures(missing);
}

// Slices where a picture header belongs (the picture before them decoded to
// its last macroblock): their picture's header is lost, once per run.
static void NoteSlicesWithoutPicture()
{
    VideoDecoderState& v = VideoState();
    if (!v.slicesEnded)
        return;
    v.slicesEnded = 0;
    DvdInputNoteMissingPictures(1);
    if (v.groupOpen)
        v.groupLostHeaders++;
}

static void OpenGroup()
{
    VideoDecoderState& v = VideoState();
    CloseGroup();
    v.groupOpen = 1;
    std::fill(std::begin(v.groupNumbers), std::end(v.groupNumbers), 0u);
    v.groupPictures = 0;
    v.groupLargest = -1;
    v.groupLargestType = 0;
    v.groupLostHeaders = 0;
}

// A picture header of the group being read (both fields of a frame carry one number).
static void NoteGroupPicture()
{
    VideoDecoderState& v = VideoState();
    const int number = v.temporal_reference;
    if (!v.groupOpen || v.picture_coding_type < kPictureCodingI || v.picture_coding_type > kPictureCodingB)
        return;
    uint32_t& word = v.groupNumbers[number / 32];
    const uint32_t bit = uint32_t{1} << (number % 32);
    if (!(word & bit)) {
        word |= bit;
        v.groupPictures++;
    }
    if (number >= v.groupLargest) {
        v.groupLargest = number;
        v.groupLargestType = v.picture_coding_type;
    }
}

static void DecReadGopHeader()
{
    VideoBitReader& r = VideoBits();
    BitsSkip(r, 1);  // drop_frame_flag
    BitsSkip(r, 5);  // time_code_hours
    BitsSkip(r, 6);  // time_code_minutes
    BitsSkip(r, 1);  // marker_bit
    BitsSkip(r, 6);  // time_code_seconds
    BitsSkip(r, 6);  // time_code_pictures
    BitsSkip(r, 1);  // closed_gop
    BitsSkip(r, 1);  // broken_link
    DecReadExtensions();
}

static void DecSkipExtraInformation()
{
    VideoBitReader& r = VideoBits();
    while (BitsRead(r, 1) && Engine().EngineStatus < kStatusSoftLimit)  // extra_bit_picture
        BitsSkip(r, 8);                                                 // extra_information_picture
}

static void DecReadPictureHeader()
{
    VideoDecoderState& v = VideoState();
    VideoBitReader& r = VideoBits();
    v.temporal_reference = int32_t(BitsRead(r, 10));
    v.picture_coding_type = int32_t(BitsRead(r, 3));
    BitsSkip(r, 16);  // vbv_delay
    if (v.picture_coding_type == kPictureCodingP || v.picture_coding_type == kPictureCodingB) {
        v.full_pel_forward_vector = int32_t(BitsRead(r, 1));
        v.forward_f_code = int32_t(BitsRead(r, 3));
    }
    if (v.picture_coding_type == kPictureCodingB) {
        v.full_pel_backward_vector = int32_t(BitsRead(r, 1));
        v.backward_f_code = int32_t(BitsRead(r, 3));
    }
    DecSkipExtraInformation();
    DecReadExtensions();
}

// A first field whose partner never came: its picture is dropped and counted.
// A reference field had exchanged the reference sets; they are put back, so
// that the previous reference picture is still the one shown and predicted
// from. A B field's block goes.
static void DropLoneField()
{
    VideoDecoderState& v = VideoState();
    v.secondField = 0;
    if (v.firstFieldSwapped)
        std::swap(v.forward, v.backward);
    else if (v.firstFieldType == kPictureCodingB && v.auxiliary)
        ReleaseBlock(*v.auxiliary);
    v.firstFieldSwapped = 0;
    DvdInputNoteVideoDamage();
}

// Pairs a field picture with the first field before it: the second field of
// a pair has the other parity and is a B field exactly when the first one is.
// Anything else (a frame picture, a field of the same parity, a B field after
// an I or P field or the reverse) leaves the first field alone and starts a
// new picture. Decided when the header is read, so that engine control sees
// whether the picture starts a frame.
static void PairField()
{
    VideoDecoderState& v = VideoState();
    if (v.picture_structure < kTopField)
        v.picture_structure = kFramePicture;
    if (!v.secondField || v.picture_coding_type < kPictureCodingI || v.picture_coding_type > kPictureCodingB)
        return;
    const bool pairs = v.picture_structure != kFramePicture && v.picture_structure != v.firstFieldStructure &&
                       (v.picture_coding_type == kPictureCodingB) == (v.firstFieldType == kPictureCodingB);
    if (!pairs)
        DropLoneField();
}

int DecFindPictureHeader()
{
    for (int i = 0; i < 1000 && Engine().EngineStatus < kStatusSoftLimit; i++) {
        DecNextStartCode();
        if (Engine().EngineStatus >= kStatusSoftLimit)
            break;
        uint32_t code = DecStartCodeValue();
        DecConsumeStartCode();
        if (code == kPictureStartCode) {
            VideoState().slicesEnded = 0;
            DecReadPictureHeader();
            NoteGroupPicture();
            PairField();
            if (Engine().EngineStatus < kStatusSoftLimit)
                return 1;
            // The input ended inside the picture's headers: the picture is
            // cut short before its first slice, and the reference picture
            // decoded before it is still to be handed over.
            if (Engine().EngineStatus == kStatusEndOfInput) {
                DvdInputNoteCutPicture();
                CloseGroup();
                DecFlushLastPicture();
            }
            return 0;
        }
        if (code >= kFirstSliceStartCode && code <= kLastSliceStartCode)
            NoteSlicesWithoutPicture();
        else if (code == kSequenceHeaderCode)
            DecReadSequenceHeader();
        else if (code == kGroupStartCode) {
            OpenGroup();
            DecReadGopHeader();
        }
    }
    int32_t status = Engine().EngineStatus;
    if (status == kStatusEndOfInput) {
        CloseGroup();
        DecFlushLastPicture();
    } else if (status != kStatusDecodeError) {
        EngineSetStatus(kStatusDecodeError);
        HostLogInfo("No picture header found");
    }
    return 0;
}

static void OutputPicture(const VideoPictureSet& set, int displayNumber, int type)
{
    VideoDecoderState& v = VideoState();
    if (Engine().EngineStatus > 0 && Engine().EngineStatus < kStatusSoftLimit)
        Engine().EngineStatus = kStatusRunning;
    if (!v.sink)
        return;
    VideoOutputPicture picture{};
    for (int i = 0; i < 3; i++)
        picture.planes[i] = set.planes[i];
    picture.block = set.block;
    picture.handedOver = &set == v.auxiliary ? 1 : 0;
    picture.strides[0] = v.coded_width;
    picture.strides[1] = picture.strides[2] = v.chroma_width;
    picture.width = v.pictureWidth;
    picture.height = v.pictureHeight;
    picture.displayNumber = displayNumber;
    picture.pictureCodingType = type;
    picture.frameRate = set.frameRate;
    picture.fields = set.fields;
    v.sink(picture, v.sinkUser);
}

void DecFlushLastPicture()
{
    VideoDecoderState& v = VideoState();
    if (v.secondField)
        DropLoneField();
    if (v.lastReferenceShown || !v.backward || v.decodedFrames == 0)
        return;
    v.lastReferenceShown = 1;
    OutputPicture(*v.backward, v.decodedFrames - 1, v.lastReferenceType);
}

// Field periods the picture being decoded is shown (MPEG-2 display rules:
// repeat_first_field adds a field to a frame picture, and in a progressive
// sequence repeats the frame, twice with top_field_first).
static int32_t PictureFields()
{
    const VideoDecoderState& v = VideoState();
    if (!v.mpeg2 || v.picture_structure != kFramePicture || !v.repeat_first_field)
        return 2;
    if (v.progressive_sequence)
        return v.top_field_first ? 6 : 4;
    return 3;
}

static bool DecUpdatePictureBuffers()
{
    VideoDecoderState& v = VideoState();
    VideoPictureSet* set;
    if (v.picture_coding_type == kPictureCodingB) {
        set = v.auxiliary;
    } else {
        if (v.picture_structure == kFramePicture || !v.secondField) {
            std::swap(v.forward, v.backward);
            v.firstFieldSwapped = v.picture_structure != kFramePicture;
        }
        set = v.backward;
    }
    // A picture starts in a block nobody else holds; its second field goes
    // into the block of the first.
    if ((v.picture_structure == kFramePicture || !v.secondField || !set->block) && !TakeWritableBlock(*set))
        return false;
    for (int i = 0; i < 3; i++)
        v.current[i] = set->planes[i];
    // A reference picture is handed over after the next one is decoded, maybe
    // behind a sequence header of another rate: each keeps its own.
    set->frameRate = v.frame_rate;
    set->fields = PictureFields();
    if (v.picture_structure == kBottomField) {
        v.current[0] += v.coded_width;
        v.current[1] += v.chroma_width;
        v.current[2] += v.chroma_width;
    }
    return true;
}

void DecDecodePicture()
{
    VideoDecoderState& v = VideoState();
    if (Engine().EngineStatus >= kStatusSoftLimit)
        return;
    // A soft fault left from the previous picture is not carried into this one.
    Engine().EngineStatus = kStatusRunning;
    // D pictures and reserved types are not decoded; the next start-code
    // search passes over their slices.
    if (v.picture_coding_type < kPictureCodingI || v.picture_coding_type > kPictureCodingB)
        return;
    // Without a valid sequence header (or without memory) nothing can be decoded.
    if (!v.sequenceValid || !VideoAllocatePictures())
        return;
    // A frame picture after a lone field: PairField has dropped the field.
    if (v.picture_structure == kFramePicture)
        v.secondField = 0;
    if (v.picture_structure != kFramePicture && !v.secondField) {
        v.firstFieldStructure = v.picture_structure;
        v.firstFieldType = v.picture_coding_type;
        v.firstFieldSwapped = 0;
    }

    // IdctChoice as engine control set it; an unknown value becomes kIdctAp922
    // here, so that no picture goes without prediction and transform.
    if (Engine().IdctChoice != VideoActiveRoutines().idctChoice || Engine().IdctChoice < kIdctAp922 ||
        Engine().IdctChoice > kIdctReference)
        VideoSelectRoutines(Engine().IdctChoice);

    if (Engine().StreamMode != EngineStreamMode::kAudioOnly) {
        if (!DecUpdatePictureBuffers())
            return;
        DecDecodePictureData();
        int32_t status = Engine().EngineStatus;
        // End of input inside the picture still completes it (as far as its
        // data came: damage); other stop codes drop it.
        if (status >= kStatusSoftLimit && status != kStatusEndOfInput)
            return;
        // A picture the input ends inside is said to be cut short; rows
        // lost otherwise are counted as concealed.
        if ((status == kStatusEndOfInput && !v.lastMacroblockDone) || v.lastMacroblockPastEnd)
            DvdInputNoteCutPicture();
        else if (v.concealedRows > 0)
            DvdInputNoteConcealedRows(v.concealedRows);
        v.slicesEnded = v.lastMacroblockDone;
        bool complete = v.picture_structure == kFramePicture || v.secondField;
        // A B picture is shown at once; an I or P picture shows the previous
        // reference picture, unless that one has been shown already (the
        // first picture of a stream, or after a change of picture size).
        if (complete && v.decodedFrames != 0) {
            if (v.picture_coding_type == kPictureCodingB) {
                // A B picture is never read again: its block goes with it.
                OutputPicture(*v.auxiliary, v.decodedFrames - 1, kPictureCodingB);
                ReleaseBlock(*v.auxiliary);
            } else if (!v.lastReferenceShown)
                OutputPicture(*v.forward, v.decodedFrames - 1, v.lastReferenceType);
        }
        if (complete && v.picture_coding_type != kPictureCodingB) {
            v.lastReferenceShown = 0;
            v.lastReferenceType = v.picture_coding_type;
        }
    }
    if (v.picture_structure != kFramePicture)
        v.secondField ^= 1;
    if (!v.secondField)
        v.decodedFrames++;
    // The input ended inside this picture: nothing follows, so the newest
    // reference picture is handed over now.
    if (Engine().EngineStatus == kStatusEndOfInput)
        DecFlushLastPicture();
}
