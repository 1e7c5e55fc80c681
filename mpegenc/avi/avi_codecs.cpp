// The AVI compressor table and the compressors' settings (see avi_codecs.h).
#include "mpegenc/avi/avi_codecs.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Must be the first line of settings text exactly; AviParseCodecState refuses text whose first
// line differs in any way.
constexpr const char* kStateVersionLine = "KestomarAviCodec 1";
// The longest option name ValidName accepts.
constexpr std::size_t kOptionNameLimit = 64;
// The longest option value ValidValue accepts.
constexpr std::size_t kOptionValueLimit = 256;

// A table row: the code, what the wizard lists, the encoders that can make
// the stream (the preferred first), and the constant quantiser used when the
// settings give no rate (a Video for Windows compressor kept its own quality
// by default; 3 keeps DVD pictures clean at a fraction of their size).
struct CodecRow {
    // Matched by AviFindVideoCodec and written as text in the "fourcc=" line of saved settings.
    uint32_t fcc_handler;
    const char* description;
    // Tried in order; a null slot is skipped, and the first encoder the linked library has is the
    // one used.
    const char* encoders[2];
    int default_quantiser;
};

// Several rows may name the same encoder (mpeg4 serves three of them); each still becomes its own
// table entry with its own code.
const CodecRow kCodecRows[] = {
    {AviFourCC('X', 'V', 'I', 'D'), "Xvid MPEG-4 Codec", {"libxvid", "mpeg4"}, 3},
    {AviFourCC('D', 'I', 'V', 'X'), "DivX MPEG-4 Codec", {"mpeg4", nullptr}, 3},
    {AviFourCC('F', 'M', 'P', '4'), "FFmpeg MPEG-4 Video", {"mpeg4", nullptr}, 3},
    {AviFourCC('M', 'P', '4', '2'), "Microsoft MPEG-4 Video Codec V2", {"msmpeg4v2", nullptr}, 3},
    {AviFourCC('M', 'P', '4', '3'), "Microsoft MPEG-4 Video Codec V3", {"msmpeg4", nullptr}, 3},
    {AviFourCC('W', 'M', 'V', '1'), "Windows Media Video 7", {"wmv1", nullptr}, 3},
    {AviFourCC('W', 'M', 'V', '2'), "Windows Media Video 8", {"wmv2", nullptr}, 3},
    {AviFourCC('M', 'J', 'P', 'G'), "Motion JPEG", {"mjpeg", nullptr}, 3},
    {AviFourCC('H', 'F', 'Y', 'U'), "Huffyuv Lossless Codec", {"huffyuv", nullptr}, 0},
    {AviFourCC('F', 'F', 'V', '1'), "FFV1 Lossless Video", {"ffv1", nullptr}, 0},
    {AviFourCC('H', '2', '6', '4'), "H.264 Video (x264)", {"libx264", nullptr}, 0},
    {AviFourCC('D', 'I', 'B', ' '), "Full Frames (Uncompressed)", {"rawvideo", nullptr}, 0},
};

// One entry per row, in row order. When neither encoder is found, installed and encoder keep the
// values AviVideoCodec starts with.
std::vector<AviVideoCodec> BuildTable()
{
    std::vector<AviVideoCodec> table;
    for (const CodecRow& row : kCodecRows) {
        AviVideoCodec codec;
        codec.fcc_handler = row.fcc_handler;
        codec.description = row.description;
        codec.default_quantiser = row.default_quantiser;
        for (const char* name : row.encoders)
            if (name && avcodec_find_encoder_by_name(name)) {
                codec.encoder = name;
                codec.installed = true;
                break;
            }
        table.push_back(std::move(codec));
    }
    return table;
}

// avcodec_free_context takes a pointer to the pointer, so the deleter passes the address of its
// own copy.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

// An encoder context set up as the AVI writer sets one up, its log quietened:
// a refusal while probing is an answer, not a message for the codec log.
CodecContext ProbeContext(const AVCodec* encoder, int width, int height, int inputFormat)
{
    // Returns an empty pointer when allocation fails; both callers check it before use.
    CodecContext c(avcodec_alloc_context3(encoder));
    if (!c)
        return c;
    c->width = width;
    c->height = height;
    // A fixed 25 frames per second and 800000 bit/s, only so the encoder has a complete set to
    // open with.
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->pix_fmt = AviEncoderPixelFormat(encoder, inputFormat);
    c->bit_rate = 800000;
    // libavcodec adds the offset to each message's level, which lifts every message of this
    // context out of the shown range.
    c->log_level_offset = 100;  // below every level that is shown
    return c;
}

// True only when the context was made and avcodec_open2 accepted it; the context is freed on
// return either way.
bool EncoderOpens(const AVCodec* encoder, int width, int height, int inputFormat)
{
    CodecContext c = ProbeContext(encoder, width, height, inputFormat);
    return c && avcodec_open2(c.get(), encoder, nullptr) >= 0;
}

// While checking options, the library's log lines are taken instead of
// printed: the last error line becomes part of the refusal's text. The check
// runs on the window thread while no conversion runs, when the library's own
// callback is installed (the codec log replaces it only during a conversion),
// so that callback is put back afterwards.
class LogCapture {
public:
    // Points the thread-local last_ at this object's line_ and routes all library logging to Take
    // until the destructor runs.
    LogCapture()
    {
        last_ = &line_;
        av_log_set_callback(Take);
    }
    // Restores libavcodec's default callback, not whatever callback was installed before.
    ~LogCapture()
    {
        av_log_set_callback(av_log_default_callback);
        last_ = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // " (what the library said)", or "" when it said nothing.
    std::string Reason() const { return line_.empty() ? std::string() : " (" + line_ + ")"; }

private:
    static void Take(void* context, int level, const char* format, va_list args)
    {
        // Messages less severe than errors (higher level numbers) are dropped, as is anything
        // logged after destruction or on a thread whose last_ is null.
        if (!last_ || level > AV_LOG_ERROR)
            return;
        char text[512];
        int prefix = 0;
        // Formats the message with its context prefix into text, cut at 512 bytes.
        av_log_format_line2(context, level, format, args, text, sizeof text, &prefix);
        std::string line = text;
        // The "[codec @ 0x...] " prefixes say nothing to a user.
        for (std::size_t cut; (cut = line.find("] ")) != std::string::npos && line[0] == '[';)
            line.erase(0, cut + 2);
        // Each cut needs the line to start with '[', so "[mpeg4 @ 0x55] [opt] bad value.\n" loses
        // both prefixes and then the ".\n", leaving "bad value". Reason appends its own full stop.
        while (!line.empty() && (line.back() == '\n' || line.back() == '.'))
            line.pop_back();
        *last_ = line;
    }

    // Thread-local, so Take fills a line only for a capture made on the logging thread.
    static inline thread_local std::string* last_ = nullptr;
    std::string line_;
};

// 1 to 64 letters, digits or underscores. This keeps '=' and newlines out of names, so a saved
// "name=value" line always splits back the same way.
bool ValidName(const std::string& name)
{
    if (name.empty() || name.size() > kOptionNameLimit)
        return false;
    for (char ch : name)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'))
            return false;
    return true;
}

// Up to 256 bytes, and may be empty. Control characters and DEL are refused, so no newline can
// split a saved line; '=' is allowed because parsing splits at the first one.
bool ValidValue(const std::string& value)
{
    if (value.size() > kOptionValueLimit)
        return false;
    for (char ch : value)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            return false;
    return true;
}

// Sets the error text when one is wanted and returns false, so callers can return its result
// directly.
bool Fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Exactly four characters, or false with code untouched.
bool ParseFourCC(const std::string& text, uint32_t* code)
{
    if (text.size() != 4)
        return false;
    *code = AviFourCC(text[0], text[1], text[2], text[3]);
    return true;
}

}  // namespace

// Byte i comes from bits 8i upward, low byte first; a byte outside printable ASCII becomes '?'.
std::string AviFourCCText(uint32_t code)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char ch = static_cast<char>((code >> (8 * i)) & 0xff);
        text.push_back(ch >= 0x20 && ch < 0x7f ? ch : '?');
    }
    return text;
}

// Any input format other than 32-bit RGB and YUY2 is treated as 24-bit BGR.
AVPixelFormat AviInputPixelFormat(int inputFormat)
{
    switch (inputFormat) {
    case kAviInputRgb32:
        return AV_PIX_FMT_BGRA;
    case kAviInputYuy2:
        return AV_PIX_FMT_YUYV422;
    default:
        return AV_PIX_FMT_BGR24;
    }
}

// An encoder that lists no pixel formats gets the input's format; otherwise libavcodec picks the
// listed format that loses least from the input.
AVPixelFormat AviEncoderPixelFormat(const AVCodec* encoder, int inputFormat)
{
    const AVPixelFormat input = AviInputPixelFormat(inputFormat);
    if (!encoder->pix_fmts)
        return input;
    return avcodec_find_best_pix_fmt_of_list(encoder->pix_fmts, input, 0, nullptr);
}

// Probes for installed encoders once, on the first call, and keeps the result for the process.
const std::vector<AviVideoCodec>& AviVideoCodecTable()
{
    static const std::vector<AviVideoCodec> table = BuildTable();
    return table;
}

// The first entry with that code, or null.
const AviVideoCodec* AviFindVideoCodec(uint32_t fccHandler)
{
    for (const AviVideoCodec& codec : AviVideoCodecTable())
        if (codec.fcc_handler == fccHandler)
            return &codec;
    return nullptr;
}

// Keeps only the codecs whose encoder actually opens at this size with the input's pixel format; a
// non-positive size gives an empty list. The capture held over the whole loop keeps refusals from
// being printed.
std::vector<AviVideoCodec> AviListVideoCodecs(const std::vector<AviVideoCodec>& table, int width, int height,
                                              int inputFormat)
{
    std::vector<AviVideoCodec> listed;
    if (width <= 0 || height <= 0)
        return listed;
    LogCapture quiet;
    for (const AviVideoCodec& codec : table) {
        const AVCodec* encoder = codec.installed ? avcodec_find_encoder_by_name(codec.encoder.c_str()) : nullptr;
        if (encoder && EncoderOpens(encoder, width, height, inputFormat))
            listed.push_back(codec);
    }
    return listed;
}

// ---- settings as option strings ----

std::string AviFormatCodecState(const AviCodecState& state)
{
    // Gives the version line, then "fourcc=" with the code's text, then one "name=value" line per
    // option in the stored order, each line ending in a newline.
    std::string text = kStateVersionLine;
    text += "\nfourcc=" + AviFourCCText(state.fcc_handler) + "\n";
    for (const AviCodecOption& option : state.options)
        text += option.name + "=" + option.value + "\n";
    return text;
}

// state is written only on success. Lines split at '\n', so the final newline adds no empty line,
// but a blank line inside has no '=' and fails. Empty text fails as naming no codec.
bool AviParseCodecState(const std::string& text, AviCodecState* state, std::string* error)
{
    if (text.size() > kAviCodecStateLimit)
        return Fail(error, "The codec settings are too long.");
    AviCodecState read;
    bool have_version = false, have_fourcc = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!have_version) {
            if (line != kStateVersionLine)
                return Fail(error, "The codec settings are of another program or version.");
            have_version = true;
            continue;
        }
        // Splits at the first '=', so a value may hold '='. An empty name passes here, but
        // ValidName refuses it below.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return Fail(error, "A line of the codec settings has no \"=\".");
        AviCodecOption option{line.substr(0, eq), line.substr(eq + 1)};
        // The second line must be "fourcc=" with exactly four characters.
        if (!have_fourcc) {
            if (option.name != "fourcc" || !ParseFourCC(option.value, &read.fcc_handler))
                return Fail(error, "The codec settings do not name their codec.");
            have_fourcc = true;
            continue;
        }
        if (!ValidName(option.name) || !ValidValue(option.value))
            return Fail(error, "The codec settings hold an option that cannot be read.");
        // One option past kAviCodecOptionLimit refuses the whole text; nothing is cut short.
        if (static_cast<int>(read.options.size()) >= kAviCodecOptionLimit)
            return Fail(error, "The codec settings hold too many options.");
        read.options.push_back(std::move(option));
    }
    if (!have_fourcc)
        return Fail(error, "The codec settings do not name their codec.");
    *state = std::move(read);
    return true;
}

// The block holds the text and its terminating zero. Text longer than kAviCodecStateLimit gives
// null, and the block's deleter frees it with HostAlignedFree.
SettingsBlock AviMakeStateBlock(const std::string& text)
{
    const std::size_t n = text.size() + 1;
    if (n > kAviCodecStateLimit + 1)
        return nullptr;
    auto* p = static_cast<uint8_t*>(HostAlignedAlloc(static_cast<int>(n)));
    if (!p)
        return nullptr;
    std::memcpy(p, text.c_str(), n);
    return SettingsBlock(p, [](uint8_t* q) { HostAlignedFree(q); });
}

// Uses the size HostAlignedSize reports for the block. A null, empty or oversized block is
// refused, and the text runs to the first zero byte.
bool AviStateBlockText(const SettingsBlock& block, std::string* text)
{
    const int size = block ? HostAlignedSize(block.get()) : 0;
    if (size <= 0 || static_cast<std::size_t>(size) > kAviCodecStateLimit + 1)
        return false;
    const char* bytes = reinterpret_cast<const char*>(block.get());
    const std::size_t n = strnlen(bytes, static_cast<std::size_t>(size));
    if (n == static_cast<std::size_t>(size))
        return false;  // no terminator inside the block: not one of ours
    text->assign(bytes, n);
    return true;
}

// An uninstalled codec, or one made by the rawvideo encoder, offers nothing to edit.
bool AviCodecHasSettings(const AviVideoCodec& codec) { return codec.installed && codec.encoder != "rawvideo"; }

// Checks the options on an RGB24 probe context at the given size, stopping at the first failure.
// Each name and value must be valid, the name must be known to the context or its private options,
// and av_opt_set must take the value; then the whole set must open.
bool AviCheckCodecOptions(const AviVideoCodec& codec, const std::vector<AviCodecOption>& options, int width, int height,
                          std::string* error)
{
    const AVCodec* encoder = codec.installed ? avcodec_find_encoder_by_name(codec.encoder.c_str()) : nullptr;
    if (!encoder)
        return Fail(error, "The codec " + codec.description + " is not installed.");
    CodecContext c = ProbeContext(encoder, width, height, kAviInputRgb24);
    if (!c)
        return Fail(error, "Out of memory.");
    // The settings are checked at the level the user sees them.
    c->log_level_offset = 0;
    // Created after the offset is reset, so the context's errors reach Take and end up in the
    // refusal text.
    LogCapture log;
    for (const AviCodecOption& option : options) {
        if (!ValidName(option.name) || !ValidValue(option.value))
            return Fail(error, "\"" + option.name + "\" is no option name.");
        if (!av_opt_find(c.get(), option.name.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN))
            return Fail(error, "The codec " + codec.description + " has no option \"" + option.name + "\".");
        if (av_opt_set(c.get(), option.name.c_str(), option.value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0)
            return Fail(error, "The option \"" + option.name + "\" does not take the value \"" + option.value + "\"" +
                                   log.Reason() + ".");
    }
    if (avcodec_open2(c.get(), encoder, nullptr) < 0)
        return Fail(error,
                    "The codec " + codec.description + " does not work with these settings" + log.Reason() + ".");
    return true;
}

// The block's text must parse and name this codec's code. On any failure options is left untouched
// and error explains why.
bool AviCodecStateOptions(const SettingsBlock& slot, const AviVideoCodec& codec, std::vector<AviCodecOption>* options,
                          std::string* error)
{
    std::string text;
    if (!AviStateBlockText(slot, &text))
        return Fail(error, "The codec settings are of another program or version.");
    AviCodecState state;
    if (!AviParseCodecState(text, &state, error))
        return false;
    if (state.fcc_handler != codec.fcc_handler)
        return Fail(error, "The codec settings belong to another codec.");
    *options = std::move(state.options);
    return true;
}

// The editor starts from the stored options, or from none when the block is missing, foreign or
// for another codec. slot is replaced only when the editor accepts and the new block can be made;
// the return says whether it was.
bool AviConfigureVideoCodec(const AviVideoCodec& codec, SettingsBlock& slot, const AviCodecEditor& edit)
{
    if (!AviCodecHasSettings(codec) || !edit)
        return false;
    std::vector<AviCodecOption> options;
    std::string ignored;
    if (!AviCodecStateOptions(slot, codec, &options, &ignored))
        options.clear();
    if (!edit(codec, options))
        return false;
    SettingsBlock block = AviMakeStateBlock(AviFormatCodecState(AviCodecState{codec.fcc_handler, options}));
    if (!block)
        return false;
    slot = std::move(block);
    return true;
}
