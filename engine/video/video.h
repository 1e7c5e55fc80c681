// MPEG-1/2 video decoder ("ZAVA2Rod"): turns the video elementary stream read
// through the bit reader (engine/video/video_bits.h) into planar YUV 4:2:0 pictures
// and hands each finished frame over in display order.
//
// Use:
//   VideoReset();                        // fresh state (open, seek, tests)
//   BitsOpenMemory(data, size);          // or the demultiplexer's BitsOpenSource
//   VideoSetPictureSink(fn, user);       // receives the frames
//   while (DecFindPictureHeader()) DecDecodePicture();
// Engine().EngineStatus reports faults: 1..49 soft (one slice lost), 100
// decode error, 101 end of input, 102 read error. The buffers are sized from
// the sequence header on the first picture (and again when a later sequence
// header changes the size); VideoFreePictures releases them.
//
// Picture hand-off: each frame is passed to the installed sink as a
// VideoOutputPicture: three plane pointers with their line steps (the coded
// size, a multiple of 16), the picture size of the sequence header and the
// display number (0, 1, 2, ... in display order). The planes stay valid until
// the next call of DecDecodePicture; a sink that keeps them longer holds
// their picture block (engine/common/picture_block.h): the decoder then
// decodes its next pictures into other blocks. When the decoder meets the end of the
// input (in DecFindPictureHeader, or inside a picture in DecDecodePicture) it
// also hands over the last reference picture, so that no frame of the stream
// is lost; a change of picture size hands over the last picture of the old
// size before the buffers are sized again.
#pragma once

#include <cstdint>

#include "engine/common/picture_block.h"

struct VideoOutputPicture {
    const uint8_t* planes[3];   // Y, Cb, Cr
    int32_t strides[3];         // bytes from one line to the next
    int32_t width, height;      // luminance size from the sequence header
    int32_t displayNumber;      // 0-based, in display order
    int32_t pictureCodingType;  // kPictureCodingI, P or B
    float frameRate;            // pictures per second of the sequence the picture belongs to
    // Field periods (half frames of frameRate) the picture is shown: 2 for a
    // frame, 3 for a frame picture that repeats its first field (film coded
    // with soft pulldown), 4 or 6 for a picture of a progressive sequence
    // shown twice or three times.
    int32_t fields;
    PictureBlock* block;  // the block holding the planes
    // 1: the decoder lets go of the block after the call and never reads it
    // again (a B picture), so a sink that holds it may write to its planes;
    // 0: a reference picture, still read to predict the pictures after it.
    int32_t handedOver;
};
using VideoPictureSink = void (*)(const VideoOutputPicture& picture, void* user);

// Macroblock type bits.
constexpr int kMbIntra = 1, kMbPattern = 2, kMbBackward = 4, kMbForward = 8, kMbQuant = 16;
// picture_coding_type values (D pictures, 4, and the reserved codes are not decoded).
constexpr int kPictureCodingI = 1, kPictureCodingP = 2, kPictureCodingB = 3;
// picture_structure values.
constexpr int kTopField = 1, kBottomField = 2, kFramePicture = 3;
// Motion types: frame pictures 1 field, 2 frame, 3 dual prime; field pictures 1 field, 2 16x8, 3 dual prime.
constexpr int kMcField = 1, kMcFrame = 2, kMc16x8 = 2, kMcDualPrime = 3;

// Limits of the pictures this decoder accepts (the sizes of DVD, VCD, SVCD and
// HD MPEG-2 fit well inside).
constexpr int kVideoMaxWidth = 4096;
constexpr int kVideoMaxHeight = 4096;
constexpr int kVideoMaxMacroblocks = (kVideoMaxWidth / 16) * (kVideoMaxHeight / 16);

// One of the decoder's three pictures: its block (null while a B picture's
// block is handed over and no next one taken) and the block's planes.
struct VideoPictureSet {
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    PictureBlock* block = nullptr;
    float frameRate = 0;  // of the sequence the picture decoded into the set belongs to
    int32_t fields = 2;   // field periods the picture is shown (see VideoOutputPicture)
};

// Everything one macroblock carries from the slice decoder to reconstruction.
struct VideoMacroblock {
    int32_t address = 0;
    int32_t type = 0;  // kMb* bits
    int32_t motion_type = 0;
    int32_t dct_type = 0;                             // 1 field DCT
    int32_t pattern = 0;                              // coded blocks, block 0 in bit 5
    int32_t PMV[2][2][2] = {};                        // [vector][forward/backward][x/y], half samples
    int32_t motion_vertical_field_select[2][2] = {};  // [vector][forward/backward]
    int32_t dmvector[2] = {};                         // dual-prime differential
};

struct VideoDecoderState {
    // Sequence values.
    int32_t horizontal_size = 0, vertical_size = 0;
    int32_t aspect_ratio_information = 0, frame_rate_code = 0;
    float frame_rate = 0;
    int32_t mpeg2 = 0;  // 1 once a sequence extension was seen
    int32_t progressive_sequence = 0;
    int32_t chroma_format = 0;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
    int32_t frame_rate_extension_n = 0, frame_rate_extension_d = 0;
    uint8_t intra_quantiser_matrix[64] = {};  // raster order
    uint8_t non_intra_quantiser_matrix[64] = {};
    uint8_t chroma_intra_quantiser_matrix[64] = {};
    uint8_t chroma_non_intra_quantiser_matrix[64] = {};
    int32_t sequenceValid = 0;  // 1 after a sequence header that passed the checks

    // Picture values.
    int32_t temporal_reference = 0, picture_coding_type = 0;
    int32_t full_pel_forward_vector = 0, forward_f_code = 0;
    int32_t full_pel_backward_vector = 0, backward_f_code = 0;
    int32_t f_code[2][2] = {};
    int32_t intra_dc_precision = 0, picture_structure = 3, top_field_first = 0;
    int32_t frame_pred_frame_dct = 1, concealment_motion_vectors = 0, q_scale_type = 0;
    int32_t intra_vlc_format = 0, alternate_scan = 0, repeat_first_field = 0, progressive_frame = 1;
    int32_t quantiser_scale = 0;

    // Derived sizes of the allocated buffers.
    int32_t mb_width = 0, mb_height = 0;
    int32_t coded_width = 0, coded_height = 0;
    int32_t chroma_width = 0, chroma_height = 0;
    int32_t block_count = 6;
    int32_t allocatedWidth = 0, allocatedHeight = 0, allocatedInterlaced = 0;
    int32_t pictureWidth = 0, pictureHeight = 0;  // size of the pictures in the buffers

    // Picture buffers: forward and backward reference sets, auxiliary set (B
    // pictures), and the planes being decoded (moved one line down for a
    // bottom field).
    VideoPictureSet sets[3];
    VideoPictureSet* forward = nullptr;
    VideoPictureSet* backward = nullptr;
    VideoPictureSet* auxiliary = nullptr;
    uint8_t* current[3] = {nullptr, nullptr, nullptr};
    int32_t secondField = 0;          // 1 while the second field of a pair is awaited
    int32_t firstFieldStructure = 0;  // picture_structure and coding type of that pair's first field
    int32_t firstFieldType = 0;
    int32_t firstFieldSwapped = 0;   // that first field exchanged the reference sets
    int32_t decodedFrames = 0;       // complete frames since the last reset
    int32_t lastReferenceShown = 1;  // 1 when the newest reference picture has been handed over
    int32_t lastReferenceType = 0;
    int32_t afterFault = 0;          // the last slice ended in a fault
    int32_t lastMacroblockDone = 0;  // the picture being decoded reached its last macroblock
    // ... and decoded it with bits past the end of the input (the zeros the
    // reader gives there): the picture is cut short, however it decoded.
    int32_t lastMacroblockPastEnd = 0;
    int32_t shortPrefix = 0;  // the window holds "00 01 xx": a start code whose first byte was read

    // The group of pictures being read, to find pictures that never came:
    // temporal_reference numbers the pictures of a group in display order
    // from 0, so a whole group holds every number up to its largest, and the
    // last picture it shows is an I or P picture (the B pictures before it
    // lean on it). Followed from a group header on, up to the next one or the
    // end of the input; not after a restart until a group header comes.
    int32_t groupOpen = 0;
    uint32_t groupNumbers[32] = {};  // a bit for each temporal_reference seen
    int32_t groupPictures = 0;       // how many numbers are set
    int32_t groupLargest = -1;       // the largest number seen, and the coding type of its picture
    int32_t groupLargestType = 0;
    int32_t groupLostHeaders = 0;  // pictures of the group already counted by their slices (below)
    // The last picture was decoded to its last macroblock: slices that come
    // before the next picture header belong to a picture whose header was lost.
    int32_t slicesEnded = 0;

    // The macroblocks of the picture being decoded that a slice decoded (1),
    // by address; the rows that no slice decoded whole are filled from the
    // picture before and counted in concealedRows.
    uint8_t macroblockDecoded[kVideoMaxMacroblocks] = {};
    int32_t concealedRows = 0;

    // Quantiser scale times weighting matrix for every quantiser_scale_code:
    // [0] intra, [1] non-intra, raster order (at most 112 x 255).
    uint16_t quantiserProducts[2][32][64] = {};

    // Coefficient blocks of one macroblock (12 for every chroma format).
    alignas(64) int16_t blocks[12][64] = {};

    VideoPictureSink sink = nullptr;
    void* sinkUser = nullptr;
};

VideoDecoderState& VideoState();

// Returns every field to its start value and frees the buffers (keeps the sink).
void VideoReset();
// Starts again at a new input position: keeps the sequence values and the
// buffers, forgets the reference pictures and the picture count.
void VideoRestart();
void VideoSetPictureSink(VideoPictureSink sink, void* user);
// Sizes the buffers from the sequence values; returns false (EngineStatus 100)
// when no valid sequence header has been read or memory is short.
bool VideoAllocatePictures();
void VideoFreePictures();

int DecFindPictureHeader();
void DecDecodePicture();
void DecReadSequenceHeader();
void DecNextStartCode();
// The start code the window holds after DecNextStartCode, and taking it.
uint32_t DecStartCodeValue();
void DecConsumeStartCode();
// Hands over the newest reference picture if it has not been shown yet (end of input).
void DecFlushLastPicture();

// IdctChoice (kIdct..., engine/common/engine_state.h) picks the prediction
// family and the inverse transform; any other value is taken as kIdctAp922. Returns the choice in force and stores it in
// Engine().IdctChoice. DecDecodePicture also follows changes of that field.
int VideoSelectRoutines(int idctChoice);
