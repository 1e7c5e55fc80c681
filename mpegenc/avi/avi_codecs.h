// The video compressors of the AVI output: a table from the four-character
// code written into the AVI stream header to the libavcodec encoder that
// makes the stream. A compressor is installed when this FFmpeg has its
// encoder. Its settings (the "state" that a Video for Windows compressor kept
// as a binary block) are a versioned option string stored in the settings
// record's codec state block:
//
//     KestomarAviCodec 1        version line
//     fourcc=XVID               the compressor the options belong to
//     b=800000                  one encoder option per line, by its FFmpeg name
//     g=15
//
// The wizard lists and configures compressors through this file; the AVI
// writer opens the encoder with the options of the stored state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/engine.h"

constexpr uint32_t AviFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
// The compressor type of every video compressor ("vidc").
constexpr uint32_t kAviVideoCompressorType = AviFourCC('v', 'i', 'd', 'c');

// Picture formats the AVI writer hands to a compressor (OutputSettings ExportYUV).
enum AviInputFormat : int { kAviInputRgb32 = 0, kAviInputRgb24 = 1, kAviInputYuy2 = 3 };

// One compressor of the table.
struct AviVideoCodec {
    uint32_t fcc_type = kAviVideoCompressorType;
    uint32_t fcc_handler = 0;  // written into the AVI stream header
    std::string description;   // what the wizard lists and OutputSettings AviVideoC1 keeps
    std::string encoder;       // the libavcodec encoder used; "" when none is installed
    bool installed = false;    // this FFmpeg has an encoder for it
    // The constant quantiser the writer uses when the settings give the
    // encoder no bit rate or quality of their own (0: the encoder's defaults).
    int default_quantiser = 0;
};

// One encoder option of a compressor's settings, by its FFmpeg name.
struct AviCodecOption {
    std::string name;
    std::string value;
    bool operator==(const AviCodecOption&) const = default;
};

// A compressor's settings: whose they are and its options in order.
struct AviCodecState {
    uint32_t fcc_handler = 0;
    std::vector<AviCodecOption> options;
};

// The four-character code as text ("XVID"); unprintable bytes show as '?'.
std::string AviFourCCText(uint32_t code);

// Every compressor of the table in table order, installed or not.
const std::vector<AviVideoCodec>& AviVideoCodecTable();
// The table entry with that handler code, or null.
const AviVideoCodec* AviFindVideoCodec(uint32_t fccHandler);

// The installed compressors of `table` whose encoder opens for pictures of
// width x height in the pixel format nearest to `inputFormat` that the
// encoder takes (the pictures are converted to it), in table order.
std::vector<AviVideoCodec> AviListVideoCodecs(const std::vector<AviVideoCodec>& table, int width, int height,
                                              int inputFormat);
inline std::vector<AviVideoCodec> AviListVideoCodecs(int width, int height, int inputFormat)
{
    return AviListVideoCodecs(AviVideoCodecTable(), width, height, inputFormat);
}

// The pixel format of the pictures of an input format: 32-bit RGB as B, G, R
// and a fourth byte, 24-bit RGB as B, G, R, YUY2 as Y0 U Y1 V.
AVPixelFormat AviInputPixelFormat(int inputFormat);
// The encoder's pixel format nearest to the input's, which the pictures are
// converted to before compressing (the listing probes with it too).
AVPixelFormat AviEncoderPixelFormat(const AVCodec* encoder, int inputFormat);

// ---- settings as option strings ----

// The versioned text of a state.
std::string AviFormatCodecState(const AviCodecState& state);
// Reads a state text; false with a reason when it is not one of this version
// or breaks a limit (lines, names and values of bounded length, no more than
// kAviCodecOptionLimit options).
bool AviParseCodecState(const std::string& text, AviCodecState* state, std::string* error);
constexpr int kAviCodecOptionLimit = 64;
constexpr std::size_t kAviCodecStateLimit = 16384;  // bytes of a state text

// A settings block holding `text` (allocated from the host's tracked aligned
// allocator, so its recorded size is the text's length plus the terminator).
SettingsBlock AviMakeStateBlock(const std::string& text);
// The text a settings block holds; false when the block is empty or holds
// no text of bounded length (a binary block of another program, for instance).
bool AviStateBlockText(const SettingsBlock& block, std::string* text);

// Whether the compressor has settings to edit (an uncompressed one has none).
bool AviCodecHasSettings(const AviVideoCodec& codec);
// Checks options against the compressor's encoder: every name must be an
// option of the encoder, every value one it takes, and the encoder must open
// with all of them at width x height (24-bit RGB input). False with the
// reason otherwise.
bool AviCheckCodecOptions(const AviVideoCodec& codec, const std::vector<AviCodecOption>& options, int width, int height,
                          std::string* error);

// Edits a compressor's options; true when the user confirmed them. The GUI
// shows a dialog, tests answer directly.
using AviCodecEditor = std::function<bool(const AviVideoCodec& codec, std::vector<AviCodecOption>& options)>;

// Shows the compressor's settings through `edit`, starting from the options
// that `slot` holds for this compressor (a state of another compressor, of
// another version or no text at all starts from none), and on confirmation
// stores the new state in `slot`. True when `slot` was rewritten; false when
// the compressor has no settings, is not installed or the user cancelled,
// and `slot` is as it was.
bool AviConfigureVideoCodec(const AviVideoCodec& codec, SettingsBlock& slot, const AviCodecEditor& edit);

// The options of a stored state for the compressor, for opening its encoder.
// False with a reason when the block holds no state of this version or one of
// another compressor.
bool AviCodecStateOptions(const SettingsBlock& slot, const AviVideoCodec& codec, std::vector<AviCodecOption>* options,
                          std::string* error);
