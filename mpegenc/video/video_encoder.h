// The built-in MPEG-1/2 video encoder as the MPEG writer and the tools see it.
//
// Stage to file:
//   settings, state, init and release ........ encoder_init.cpp, encoder_state.h
//   input ring and 4:4:4 -> 4:2:0 filters ..... frame_input.cpp
//   GOP, coding order, per-picture pipeline ... picture_loop.cpp
//   motion estimation, search ranges .......... motion_search.cpp
//   motion-compensated prediction ............. prediction.cpp
//   DCT, quantisers, reconstruction ........... transform.cpp, transform_ref.cpp
//   sequence / GOP / picture headers .......... syntax_headers.cpp
//   slices, macroblocks, VLC tables ........... slice_coder.cpp, vlc_tables.cpp
//   rate control and the VBV model ............ rate_control.cpp
//   block routines and their dispatch ......... enc_dsp.h, enc_dsp.cpp, x86/enc_dsp_sse2.cpp,
//                                               x86/enc_dsp_avx2.cpp
//   quantiser matrix text files ............... matrix_file.cpp
//
// The encoder is one process-wide instance: fill MpegEncConfig(), call
// MpegEncInit(), hand pictures in display order with MpegEncFeedPicture() (or
// MpegEncPutFrame / MpegEncEncodeFrame in the writer's rhythm), end with
// MpegEncFinish(). Every coded picture goes to the unit sink as a VideoUnit
// whose bytes wait in MpegEncBitWriter() until the sink takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mpegenc/common/bit_writer.h"

constexpr int kEncGopSize = 15;        // N: pictures per group of pictures
constexpr int kEncAnchorDistance = 3;  // M: two B-pictures between anchors

// One input picture in display order: Y of Width x Height, U and V of
// Width/2 x Height/2 (InputChromaFormat 1) or Width x Height (3), tightly packed.
struct EncPicture {
    const uint8_t* Y = nullptr;
    const uint8_t* U = nullptr;
    const uint8_t* V = nullptr;
    int32_t Word1 = 0;  // the frame record's two extra words, carried along unused
    int32_t Word2 = 0;
};

// Picture coding types (picture_coding_type of the picture header).
constexpr int kPictureI = 1;
constexpr int kPictureP = 2;
constexpr int kPictureB = 3;

// One coded picture for the multiplexer. Its `length` bytes (every header
// written before the picture included) are the next ones in
// MpegEncBitWriter(); time stamps are 27 MHz ticks from the first picture's
// decoding time.
struct VideoUnit {
    uint32_t length = 0;
    int32_t pictureType = 0;  // kPictureI, kPictureP or kPictureB
    int64_t dts = 0;
    int64_t pts = 0;
};

// Receives each coded picture; returns 1 to go on, 0 to stop the encoder
// (the sink has reported why).
using VideoUnitSink = int (*)(void* context, const VideoUnit& unit);

// What a stream is made of. Width and Height need not be multiples of 16:
// the coded picture is padded by repeating the last row and column.
struct MpegEncSettings {
    int32_t Width = 352;
    int32_t Height = 288;
    int32_t InputChromaFormat = 1;  // 1: 4:2:0 planes, 3: 4:4:4 planes
    int32_t StreamKind = 1;         // 1: MPEG-1 syntax, 3: MPEG-2 syntax
    int32_t MuxType = 1;            // 3 (SVCD): scan-information user data in I-pictures
    int32_t FrameLimit = 2147483647;
    double FrameRate = 25.0;     // of the input pictures
    int32_t FrameRateCode = 3;   // 1..5: 23.976, 24, 25, 29.97, 30
    double BitRate = 1150000.0;  // bit/s, constant
    int32_t VbvBufferSize = 20;  // units of 16384 bits
    double VbvStartDelay = 0;    // seconds the decoder fills its buffer before the first picture
                                 // (at most; 0: until seven eighths full), the multiplexer's delay
    int32_t AspectRatioCode = 8;
    int32_t ConstrainedParameters = 1;
    int32_t ProgressiveSequence = 1;
    int32_t ProgressiveFrame = 1;
    int32_t TopFieldFirst = 0;
    int32_t RepeatFirstField = 0;
    int32_t Pulldown = 0;          // 3:2 pulldown of 23.976 film to 29.97 (MPEG-2 only)
    int32_t IntraDcPrecision = 0;  // 0: 8 bits, 1: 9 bits
    int32_t VideoFormat = 1;
    int32_t ColourPrimaries = 5;
    int32_t TransferCharacteristics = 5;
    int32_t MatrixCoefficients = 5;
    int32_t VbvDelay = 0;         // vbv_delay of the last picture header
    int32_t VbvDelayUnknown = 0;  // 1: picture headers carry 0xFFFF
    int32_t IdctKind = 0;         // 0, 1: integer DCT family; 2 (and anything else): double reference
    int32_t CpuKind =
        0;  // 0, 1: SIMD routines, coarse-to-fine search; 3: SIMD, exhaustive; other: portable, exhaustive
    int32_t SearchLevel = 0;         // search range unit 3 x SearchLevel + 3 pixels
    int32_t FlatNonIntraMatrix = 0;  // 1: flat non-intra matrix, else the built-in one
    int32_t LoadIntraMatrix = 0;     // 1: IntraMatrix replaces the default and is sent
    uint8_t IntraMatrix[64] = {};    // raster order, 1..255 (the DC entry is not used)
};

// The two stream kinds the writer makes.
enum class EncStreamType { Vcd, Svcd };

// The process-wide settings (read by MpegEncInit).
MpegEncSettings& MpegEncConfig();
// Fills the settings of a VCD (MPEG-1) or SVCD (MPEG-2) stream; bitRate in bit/s.
// The frame rate code follows the rate (23.976, 24, 25, 29.97 or 30); the
// aspect code says 16:9 for widescreen (anamorphic) pictures, else 4:3.
void MpegEncPreset(MpegEncSettings& s, EncStreamType type, int width, int height, double frameRate, double bitRate,
                   bool widescreen = false);

// Where coded pictures go; without a sink the units are dropped and the bytes
// pile up in the bit writer.
void MpegEncSetUnitSink(VideoUnitSink sink, void* context);

// 1 when ready; 0 after a message naming the refused setting (nothing stays allocated).
int MpegEncInit();
// Stores one picture in the input ring; 0 when the ring is full.
int MpegEncPutFrame(const EncPicture& picture, int frameNumber);
// Codes the next picture in coding order; 0 after a failure (encoder freed).
int MpegEncEncodeFrame();
// Puts one picture and codes what the writer's rhythm allows (the first
// picture at once, then an anchor and its B-pictures every M pictures).
int MpegEncFeedPicture(const EncPicture& picture);
// Codes the pictures still in the ring, writes the sequence end code and
// frees the encoder. 1 when every picture was coded (or nothing was open); 0
// when one could not be (the encoder said why, or the unit sink refused it).
int MpegEncFinish();
// Releases every buffer (the bit writer excepted); safe to call twice.
void MpegEncFree();
// The video bit writer: coded bytes wait here until the multiplexer takes them.
BitWriter& MpegEncBitWriter();

struct MpegEncCounts {
    int32_t pictures = 0;  // coded so far in this sequence
    int32_t vbvOverflows = 0;
    int32_t vbvUnderflows = 0;
    int32_t oversizedPictures = 0;  // larger than the decoder buffer allowed, despite the limit
};
MpegEncCounts MpegEncStatistics();
// The most bits an I-picture of width x height takes with its DC
// coefficients alone, the headers before it included: what the decoder
// buffer must hold before the first picture so that the rate control's last
// resort for that picture fits.
double MpegEncSmallestIntraBits(int width, int height);

// Reads a quantiser matrix text: 64 integers 1..255 in raster order,
// separated by white space or commas. 1, or 0 with *error set.
int MpegEncParseMatrix(const char* text, std::size_t size, uint8_t matrix[64], std::string* error);
// The same for a file; the error names the path.
int MpegEncLoadMatrixFile(const std::string& path, uint8_t matrix[64], std::string* error);
